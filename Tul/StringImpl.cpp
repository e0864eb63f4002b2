#include <Tul/StringImpl.h>
#include <stdlib.h>
#include <string.h>

namespace Tul {

StringImpl* s_the_empty_stringimpl = nullptr;

StringImpl::StringImpl(ConstructEmptyTag)
    : m_characters("")
{
}

StringImpl::StringImpl(ConstructInlineTag, size_t length)
    : m_length(length)
    , m_characters(inline_characters())
{
}

RetainPtr<StringImpl> StringImpl::create(
    const char* characters, size_t length, ShouldChomp should_chomp)
{
    if (!characters)
        return nullptr;

    // The first byte decides before the length does: a text that starts with
    // NUL is empty whatever length comes with it.
    if (!*characters || !length) {
        if (!s_the_empty_stringimpl)
            s_the_empty_stringimpl = new StringImpl(ConstructEmpty);
        return RetainPtr<StringImpl>(s_the_empty_stringimpl);
    }

    void* slot = kmalloc(sizeof(StringImpl) + length + 1);
    if (!slot)
        return nullptr;
    auto* impl = new (slot) StringImpl(ConstructInline, length);
    char* buffer = impl->inline_characters();
    buffer[length] = '\0';
    memcpy(buffer, characters, length);

    if (should_chomp != NoChomp && buffer[length - 1] == '\n') {
        buffer[length - 1] = '\0';
        --impl->m_length;
    }
    return adopt_ref(*impl);
}

RetainPtr<StringImpl> StringImpl::create(const char* characters, ShouldChomp should_chomp)
{
    if (!characters)
        return nullptr;
    return create(characters, strlen(characters), should_chomp);
}

} // namespace Tul
