// Memory: mappings, named regions and backing stores, across fork and exec.

#include "probe.h"

namespace probe {

// A fork child does not share its parent's backing store: writing where it
// was mapped faults, and the parent's pixels stay.
int probe_store_not_inherited()
{
    GUI_CreateWindowParams params {};
    params.rect = { 10, 10, 64, 64 };
    int window = gui_create_window(&params);
    GUI_BackingStoreInfo info {};
    report("store", gui_get_window_backing_store(window, &info));
    auto* pixels = (volatile unsigned*)info.pixels;
    pixels[0] = 0x40404040;
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        pixels[0] = 0x11111111;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("child_signal=%d parent_pixel_kept=%d\n", status & 0x7f, pixels[0] == 0x40404040);
    return 0;
}

// A window's backing store after the process's exec: the old mapping went
// with the old program, so the store must be mapped afresh.
int probe_store_across_exec(int argc, char** argv)
{
    GUI_BackingStoreInfo info {};
    if (argc < 3) {
        GUI_CreateWindowParams params {};
        params.rect = { 10, 10, 64, 64 };
        int window = gui_create_window(&params);
        report("store_before_exec", gui_get_window_backing_store(window, &info));
        memset((void*)info.pixels, 0x40, 64 * 64 * 4);
        char number[8];
        number[0] = char('0' + window / 10);
        number[1] = char('0' + window % 10);
        number[2] = 0;
        fflush(stdout);
        execl("/tests/kernel_probe", "/tests/kernel_probe", "store-across-exec", number, nullptr);
        return 1;
    }
    int window = parse_number(argv[2]);
    // The new program's own memory, where the old store used to be mapped.
    for (int i = 0; i < 16; ++i)
        memset(
            mmap(nullptr, 64 * 64 * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0),
            0x11, 64 * 64 * 4);
    report("store_after_exec", gui_get_window_backing_store(window, &info));
    auto* pixels = (volatile unsigned*)info.pixels;
    printf("same_store_pixels=%d\n", pixels[0] == 0x40404040 && pixels[64 * 64 - 1] == 0x40404040);
    return 0;
}

// A backing store's mapping is the host's for the store's life: the guest
// cannot unmap it and later be handed the hole.
int probe_store_unmap()
{
    GUI_CreateWindowParams params {};
    params.rect = { 10, 10, 64, 64 };
    int window = gui_create_window(&params);
    GUI_BackingStoreInfo info {};
    gui_get_window_backing_store(window, &info);
    report("unmap_store", munmap((void*)info.pixels, 64 * 64 * 4));
    GUI_BackingStoreInfo again {};
    report("store_again", gui_get_window_backing_store(window, &again));
    memset((void*)again.pixels, 0x40, 64 * 64 * 4);
    printf("store_writable=%d\n", ((volatile unsigned*)info.pixels)[0] == 0x40404040);
    return 0;
}

// One-page regions, each named, until the table is full: the host refuses
// more with "Out of memory", and an unmap that would split one region in
// two counts as one more.
int probe_many_regions()
{
    auto map_pages = [](unsigned pages) {
        return mmap(
            nullptr, pages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    };
    char* three_pages = (char*)map_pages(3);
    void* last = nullptr;
    int made = 0, named = 0;
    for (;;) {
        void* page = map_pages(1);
        if (page == MAP_FAILED)
            break;
        last = page;
        ++made;
        named += set_mmap_name(page, 4096, "one page of many") == 0;
    }
    int failure = errno;
    printf("made=%d named=%d errno=%d\n", made, named, failure);
    report("split_when_full", munmap(three_pages + 4096, 4096));
    report("unmap_one", munmap(last, 4096));
    report("split_after_room", munmap(three_pages + 4096, 4096));
    report("map_when_full_again", (int)(intptr_t)map_pages(1));
    return 0;
}

// Windows made, their stores held and the windows destroyed, over and over:
// the stores go with the windows, so the host's descriptors last; then
// files are opened until the host's share for them is used up.
int probe_store_loop()
{
    int failures = 0, first_failure = 0;
    for (int i = 0; i < 600; ++i) {
        GUI_CreateWindowParams params {};
        params.rect = { 10, 10, 1, 1 };
        int window = gui_create_window(&params);
        GUI_BackingStoreInfo info {};
        if (window < 0 || gui_get_window_backing_store(window, &info) < 0
            || gui_destroy_window(window) < 0) {
            if (!failures++)
                first_failure = errno;
        }
    }
    printf("loop_failures=%d first_errno=%d\n", failures, first_failure);
    int opened = 0;
    while (open("/data.txt", O_RDONLY) >= 0)
        ++opened;
    printf("opened=%d errno=%d\n", opened, errno);
    return 0;
}

int probe_memory()
{
    void* anonymous
        = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    report("anonymous_positive", (int)(intptr_t)anonymous > 0);
    ((char*)anonymous)[8191] = 1;
    report("name", set_mmap_name(anonymous, 8192, "probe region"));
    report("name_unknown", set_mmap_name((void*)0x1000, 4096, "nothing"));
    report("exec_prot", (int)(intptr_t)mmap(nullptr, 4096, 7, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0));
    report("huge",
        (int)(intptr_t)mmap(
            nullptr, 0x70000000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0));

    int fd = open("/data.txt", O_RDONLY); // 10 bytes
    report("file_one_page", (int)(intptr_t)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) > 0);
    char* mapped = (char*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    printf("file_bytes=%c%c zero_tail=%d\n", mapped[0], mapped[1], mapped[4095] == 0);
    report("file_past_end", (int)(intptr_t)mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
    report("file_writable",
        (int)(intptr_t)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    report("unmap_foreign", munmap((void*)0x08048000, 4096));
    report("unmap_own", munmap(anonymous, 8192));
    return 0;
}

// A file of the writable part is mapped, then truncated by an open with
// O_TRUNC and written shorter (by this process through another descriptor,
// or by a child, as another program would): the mapping keeps the bytes it
// had and the zeros after them in its last page, and reading it never faults.
int probe_map_truncated()
{
    static const struct {
        const char* path;
        int flags;
        bool by_child;
    } cases[] = {
        { "/tmp/shared_by_self", MAP_SHARED, false },
        { "/tmp/private_by_self", MAP_PRIVATE, false },
        { "/tmp/shared_by_child", MAP_SHARED, true },
        { "/tmp/private_by_child", MAP_PRIVATE, true },
    };
    constexpr unsigned length = 2 * 4096 + 100; // its last page only part full
    constexpr unsigned mapped_size = 3 * 4096;
    static char content[length];
    for (unsigned i = 0; i < length; ++i)
        content[i] = char('a' + i % 26);
    for (auto& c : cases) {
        int out = open(c.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        write(out, content, length);
        close(out);
        int in = open(c.path, O_RDONLY);
        auto* mapped = (const char*)mmap(nullptr, mapped_size, PROT_READ, c.flags, in, 0);
        if ((int)(intptr_t)mapped <= 0) {
            printf("%s mapped=0 %d\n", c.path, errno);
            continue;
        }
        auto truncate = [&] {
            int again = open(c.path, O_WRONLY | O_TRUNC);
            write(again, "short", 5);
            close(again);
        };
        if (c.by_child) {
            fflush(stdout);
            int child = fork();
            if (child == 0) {
                truncate();
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
        } else {
            truncate();
        }
        bool zero_tail = true;
        for (unsigned i = length; i < mapped_size; ++i)
            zero_tail = zero_tail && mapped[i] == 0;
        printf(
            "%s kept=%d zero_tail=%d\n", c.path, memcmp(mapped, content, length) == 0, zero_tail);
        munmap((void*)mapped, mapped_size);
        close(in);
    }
    return 0;
}

// A file of the system's own (read-only to guests) and one of the writable
// part, mapped while the test looks at this process's mappings from outside:
// it says so with /tmp/mapped and answers with /tmp/looked.
int probe_map_kinds()
{
    int system_file = open("/res/fonts/probe.font", O_RDONLY);
    auto* system_mapping = (const char*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, system_file, 0);
    int out = open("/tmp/saved.font", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    write(out, "saved", 5);
    close(out);
    int writable_file = open("/tmp/saved.font", O_RDONLY);
    auto* writable_mapping
        = (const char*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, writable_file, 0);
    printf("system_byte=%c writable_byte=%c\n", system_mapping[0], writable_mapping[0]);
    fflush(stdout);
    close(open("/tmp/mapped", O_WRONLY | O_CREAT, 0644));
    int looked = -1;
    for (int i = 0; i < 1000 && looked < 0; ++i) {
        looked = open("/tmp/looked", O_RDONLY);
        if (looked < 0)
            sleep_until_ms_from_now(10);
    }
    report("looked", looked >= 0);
    return 0;
}

} // namespace probe
