#pragma once

#include <Tul/RetainPtr.h>
#include <Tul/WeakLink.h>
#include <Tul/WeakPtr.h>

namespace Tul {

// Base of a class whose objects hand out weak pointers. Its destructor runs
// after every derived destructor, so weak pointers still see the object while
// those run, and read null from then on.
template<typename T> class Weakable {
public:
    Weakable(const Weakable&) = delete;
    Weakable& operator=(const Weakable&) = delete;

    WeakPtr<T> make_weak_ptr()
    {
        // The object keeps the link's first count; each weak pointer adds one.
        if (!m_link)
            m_link = adopt_ref(*new WeakLinkRecord(static_cast<T*>(this)));
        return WeakPtr<T>(m_link.copy_ref());
    }

protected:
    Weakable() { }

    ~Weakable()
    {
        if (m_link)
            m_link->m_ptr = nullptr;
    }

private:
    RetainPtr<WeakLink<T>> m_link;
};

} // namespace Tul

using Tul::Weakable;
