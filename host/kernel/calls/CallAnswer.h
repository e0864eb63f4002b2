#pragma once

// What a call's handler answers. The kernel acts on it in one place
// (Kernel::settle): a value completes the call, is traced and lets held
// signals through, once; a wait leaves the guest stopped in its call until
// the wait ends; a re-issue has the guest make a Linux call and hands the
// Linux result to the next step, which answers in turn. No handler touches
// the guest's registers or resumes it itself.

#include "kernel/process/Waits.h"
#include "kernel/trap/Registers.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace spawn::kernel {

class CallAnswer;
class CallContext;

// The step after a re-issued Linux call, given its (Linux) result; the
// context is the caller's at that moment (CallContext.h).
using ReissueDone = std::function<CallAnswer(CallContext&, int32_t linux_result)>;

class CallAnswer {
public:
    // The call's result (an error is negated), put in eax.
    struct Value {
        int32_t result;
        bool injected = false; // a failure the host was asked to make (--fail-call, --fail-open)
    };
    // The guest waits in its call; a later event answers it.
    struct Blocked {
        Wait wait;
    };
    // The guest makes this Linux call; `done` answers from its result.
    struct Reissue {
        LinuxCall call;
        ReissueDone done;
    };
    // The registers already hold what the guest must see (a new program after
    // exec, the interrupted code after a signal return): resume as they are.
    struct Resume {
        std::optional<int32_t> traced_result;
    };
    // The call does not return: the process is ending (exit traces "= ?";
    // a process the host ends is reported on the console instead).
    struct Ended {
        bool traced = false;
    };

    static CallAnswer value(int32_t result) { return CallAnswer(Value { result }); }
    // `code` is the system's (abi/error_codes.h), not Linux's.
    static CallAnswer error(int code) { return CallAnswer(Value { -code }); }
    static CallAnswer injected_error(int code) { return CallAnswer(Value { -code, true }); }
    static CallAnswer blocked(Wait wait) { return CallAnswer(Blocked { std::move(wait) }); }
    static CallAnswer reissue(const LinuxCall& call, ReissueDone done)
    {
        return CallAnswer(Reissue { call, std::move(done) });
    }
    static CallAnswer resume(std::optional<int32_t> traced_result = std::nullopt)
    {
        return CallAnswer(Resume { traced_result });
    }
    static CallAnswer never_returns() { return CallAnswer(Ended { true }); }
    static CallAnswer ended() { return CallAnswer(Ended { false }); }

    using Kind = std::variant<Value, Blocked, Reissue, Resume, Ended>;
    Kind kind;

private:
    explicit CallAnswer(Kind what)
        : kind(std::move(what))
    {
    }
};

} // namespace spawn::kernel
