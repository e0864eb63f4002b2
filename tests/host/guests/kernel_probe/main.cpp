// A guest program that probes the host kernel from the inside: each mode makes
// a set of calls (many of them hostile) and prints one "name=result errno"
// line per call, for the host tests to compare.

#include "probe.h"

#include <string.h>

using namespace probe;

int main(int argc, char** argv)
{
    using Probe = int (*)(int, char**);
    static const struct {
        const char* mode;
        Probe probe;
    } probes[] = {
        { "escape", [](int, char**) { return probe_escape(); } },
        { "exec", [](int, char**) { return probe_exec(); } },
        { "exec-vector-limit", [](int, char**) { return probe_exec_vector_limit(); } },
        { "reissue-race", probe_reissue_race },
        { "reissue-escape", probe_reissue_escape },
        { "exec-landed", probe_exec_landed },
        { "host-area", [](int, char**) { return probe_host_area(); } },
        { "store-not-inherited", [](int, char**) { return probe_store_not_inherited(); } },
        { "sigaction-pointers", [](int, char**) { return probe_sigaction_pointers(); } },
        { "fork-storm", probe_fork_storm },
        { "store-across-exec", probe_store_across_exec },
        { "store-unmap", [](int, char**) { return probe_store_unmap(); } },
        { "bad-pointers", [](int, char**) { return probe_bad_pointers(); } },
        { "read-only-system", [](int, char**) { return probe_read_only_system(); } },
        { "long-names", [](int, char**) { return probe_long_names(); } },
        { "hostile-strings", [](int, char**) { return probe_hostile_strings(); } },
        { "many-regions", [](int, char**) { return probe_many_regions(); } },
        { "store-loop", [](int, char**) { return probe_store_loop(); } },
        { "exec-swap", probe_exec_swap },
        { "write-budget", [](int, char**) { return probe_write_budget(); } },
        { "fill-writable", [](int, char**) { return probe_fill_writable(); } },
        { "fork-limit", [](int, char**) { return probe_fork_limit(); } },
        { "fault-in-child", [](int, char**) { return probe_fault_in_child(); } },
        { "null", [](int, char**) { return *(volatile int*)nullptr; } },
        { "sigchld", [](int, char**) { return probe_sigchld(); } },
        { "waitpid", [](int, char**) { return probe_waitpid(); } },
        { "waitpid-named-child", [](int, char**) { return probe_waitpid_named_child(); } },
        { "sigchld-during-host-calls",
            [](int, char**) { return probe_sigchld_during_host_calls(); } },
        { "fork-race", [](int, char**) { return probe_fork_race(); } },
        { "select-timeout", [](int, char**) { return probe_select_timeout(); } },
        { "arguments", probe_arguments },
        { "memory", [](int, char**) { return probe_memory(); } },
        { "map-truncated", [](int, char**) { return probe_map_truncated(); } },
        { "map-kinds", [](int, char**) { return probe_map_kinds(); } },
        { "unknown-calls", [](int, char**) { return probe_unknown_calls(); } },
        { "leave-32bit-mode", [](int, char**) { return probe_leave_32bit_mode(); } },
        { "children-leave-32bit-mode", probe_children_leave_32bit_mode },
        { "devices", probe_devices },
        { "flood-output", probe_flood_output },
        { "console-lines", [](int, char**) { return probe_console_lines(); } },
        { "standard-descriptors", [](int, char**) { return probe_standard_descriptors(); } },
        { "trace", [](int, char**) { return probe_trace(); } },
        { "trace-wait", [](int, char**) { return probe_trace_wait(); } },
        { "pipe", [](int, char**) { return probe_pipe(); } },
        { "dup2", probe_dup2 },
        { "kill", [](int, char**) { return probe_kill(); } },
        { "kill-mid-fork", probe_kill_mid_fork },
        { "read-folder", [](int, char**) { return probe_read_folder(); } },
        { "exit", [](int argc, char** argv) { return argc > 2 ? parse_number(argv[2]) : 0; } },
    };
    const char* mode = argc > 1 ? argv[1] : "";
    for (auto& entry : probes)
        if (!strcmp(mode, entry.mode))
            return entry.probe(argc, argv);
    printf("unknown mode %s\n", mode);
    return 2;
}
