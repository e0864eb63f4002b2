#pragma once

#include <Tul/RetainPtr.h>
#include <Tul/Retainable.h>
#include <stddef.h>
#include <stdint.h>

namespace Tul {

// Whether create() drops one trailing line feed. Any non-zero value chomps.
enum ShouldChomp : int32_t {
    NoChomp = 0,
    Chomp = 1,
};

// The shared, immutable characters of a String: one heap block holding these
// fields followed by the characters and a NUL. Every empty text shares one
// instance that lives for the whole process.
class StringImpl : public Retainable<StringImpl> {
public:
    static RetainPtr<StringImpl> create(
        const char* characters, size_t length, ShouldChomp = NoChomp);
    static RetainPtr<StringImpl> create(const char* characters, ShouldChomp = NoChomp);

    // Frees nothing itself: release() returns the single block.
    ~StringImpl() { }

    size_t length() const { return m_length; }
    const char* characters() const { return m_characters; }

    char operator[](size_t i) const
    {
        ASSERT(i < m_length);
        return m_characters[i];
    }

private:
    enum ConstructEmptyTag { ConstructEmpty };
    enum ConstructInlineTag { ConstructInline };

    explicit StringImpl(ConstructEmptyTag);
    StringImpl(ConstructInlineTag, size_t length);

    char* inline_characters() { return reinterpret_cast<char*>(this + 1); }

    size_t m_length { 0 };
    // Kept for the record's layout; nothing reads or changes them.
    [[maybe_unused]] bool m_reserved_flag { false };
    const char* m_characters { nullptr };
    [[maybe_unused]] uint32_t m_reserved_word { 0 };
    // The inline characters follow directly.
};

// Made on the first request for an empty text, never freed: it keeps the
// reference it was created with.
extern StringImpl* s_the_empty_stringimpl;

} // namespace Tul

using Tul::Chomp;
using Tul::NoChomp;
using Tul::ShouldChomp;
using Tul::StringImpl;
