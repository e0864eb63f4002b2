#pragma once

// Owns any callable of one signature: a lambda with its captures, or a function.
//
//   int calls = 0;
//   Function<int(int)> twice = [&calls](int x) { ++calls; return 2 * x; };
//   int four = twice(2);
//   twice = nullptr; // the lambda and its captures are destroyed here
//   bool empty = !twice; // calling it now would stop the program

#include <Tul/OwnPtr.h>
#include <Tul/StdLibExtras.h>
#include <assert.h>

namespace Tul {

template<typename> class Function;

namespace Detail {
// What a Function keeps of a callable: its own copy, never a const one (the
// call may change the copy's state), and a function as a pointer to it.
template<typename T> struct StoredCallable {
    using Type = T;
};
template<typename T> struct StoredCallable<const T> {
    using Type = T;
};
template<typename Out, typename... In> struct StoredCallable<Out(In...)> {
    using Type = Out (*)(In...);
};
template<typename Out, typename... In> struct StoredCallable<Out(In...) noexcept> {
    using Type = Out (*)(In...) noexcept;
};
} // namespace Detail

// Holds any callable with a fixed signature behind one owning pointer.
template<typename Out, typename... In> class Function<Out(In...)> {
    template<typename CallableType>
    static constexpr bool is_foreign_callable
        = !__is_same(CallableType, Function) && !__is_same(CallableType, const Function);

public:
    Function() { }
    Function(decltype(nullptr)) { }
    template<typename CallableType>
    requires is_foreign_callable<typename RemoveReference<CallableType>::Type> Function(
        CallableType&& callable)
    {
        *this = forward<CallableType>(callable);
    }
    Function(Function&&) = default;
    Function& operator=(Function&&) = default;
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

    // The new wrapper is built first; the old one, and what its callable
    // captured, is destroyed before the new one is stored.
    template<typename CallableType>
    requires is_foreign_callable<typename RemoveReference<CallableType>::Type> Function& operator=(
        CallableType&& callable)
    {
        using Stored =
            typename Detail::StoredCallable<typename RemoveReference<CallableType>::Type>::Type;
        m_callable_wrapper = make<CallableWrapper<Stored>>(forward<CallableType>(callable));
        return *this;
    }

    Function& operator=(decltype(nullptr))
    {
        m_callable_wrapper.clear();
        return *this;
    }

    Out operator()(In... in) const
    {
        ASSERT(m_callable_wrapper);
        return m_callable_wrapper->call(forward<In>(in)...);
    }

    explicit operator bool() const { return !!m_callable_wrapper; }

private:
    class CallableWrapperBase {
    public:
        virtual ~CallableWrapperBase() { }
        virtual Out call(In...) const = 0;
    };

    template<typename CallableType> class CallableWrapper final : public CallableWrapperBase {
    public:
        template<typename Source>
        explicit CallableWrapper(Source&& callable)
            : m_callable(forward<Source>(callable))
        {
        }

        Out call(In... in) const final { return m_callable(forward<In>(in)...); }

    private:
        // A call through a const Function may still change a callable's own state.
        mutable CallableType m_callable;
    };

    OwnPtr<CallableWrapperBase> m_callable_wrapper;
};

} // namespace Tul

using Tul::Function;
