#pragma once

// The host's one way for a function to fail: it returns an Expected<T>, a
// value or the reason there is none. The reason is an Error: a Linux errno
// (for what failed in a Linux call, so the caller can turn it into the
// guest's error or strerror() it), a text (for what a person reads), or
// both. A result must be looked at: Expected is [[nodiscard]].
//
//     Expected<int> open_it(...)  { ... return Error::from_errno(ENOENT); ... return fd; }
//     auto fd = open_it(...);
//     if (!fd) return fd.error();
//     use(*fd);

#include <cassert>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace spawn {

class Error {
public:
    // A Linux errno (positive, as errno holds it).
    static Error from_errno(int number, std::string text = {})
    {
        return Error(number, std::move(text));
    }
    // What a person reads; no errno stands behind it.
    static Error because(std::string text) { return Error(0, std::move(text)); }

    int errno_number() const { return m_errno; } // 0: none
    // The text, or else the errno's.
    std::string message() const
    {
        if (!m_text.empty() || !m_errno)
            return m_text;
        return strerror(m_errno);
    }

private:
    Error(int number, std::string text)
        : m_errno(number)
        , m_text(std::move(text))
    {
    }
    int m_errno = 0;
    std::string m_text;
};

template<typename T> class [[nodiscard]] Expected {
public:
    Expected(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Expected(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value()
    {
        assert(has_value());
        return std::get<0>(m_state);
    }
    const T& value() const
    {
        assert(has_value());
        return std::get<0>(m_state);
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T value_or(T otherwise) const { return has_value() ? value() : std::move(otherwise); }

    const Error& error() const
    {
        assert(!has_value());
        return std::get<1>(m_state);
    }

private:
    std::variant<T, Error> m_state;
};

// Nothing to return but whether it worked.
template<> class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const
    {
        assert(m_failed);
        return m_error;
    }

private:
    Error m_error = Error::because({});
    bool m_failed = false;
};

} // namespace spawn
