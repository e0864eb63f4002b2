#include <assert.h>
#include <gui/GEvent.h>
#include <gui/GEventLoop.h>
#include <gui/GObject.h>
#include <stdio.h>

GObject::GObject(GObject* parent)
    : m_parent(parent)
{
    if (m_parent)
        m_parent->add_child(*this);
}

GObject::~GObject()
{
    stop_timer();
    if (m_parent)
        m_parent->remove_child(*this);
    // The list is taken out first: each child's own removal then finds
    // nothing here and the walk is not disturbed.
    auto children = move(m_children);
    size_t count = children.size();
    for (size_t i = 0; i < count; ++i)
        delete children[i];
    children.clear();
    m_children.clear();
}

void GObject::event(GEvent& event)
{
    switch (event.type()) {
    case GEvent::Timer:
        timer_event(static_cast<GTimerEvent&>(event));
        return;
    case GEvent::DeferredDestroy:
        delete this;
        return;
    case GEvent::Invalid:
        ASSERT_NOT_REACHED();
    default:
        return;
    }
}

void GObject::timer_event(GTimerEvent&)
{
}

void GObject::add_child(GObject& object)
{
    m_children.append(&object);
}

void GObject::remove_child(GObject& object)
{
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i] == &object) {
            m_children.remove(i);
            return;
        }
    }
}

void GObject::start_timer(int milliseconds)
{
    if (m_timer_id) {
        // A second timer would leave the first registered with nobody to stop it.
        dbgprintf("GObject{%p} already has a timer!\n", this);
        ASSERT_NOT_REACHED();
    }
    m_timer_id = GEventLoop::main().register_timer(*this, milliseconds, true);
}

void GObject::stop_timer()
{
    if (!m_timer_id)
        return;
    bool success = GEventLoop::main().unregister_timer(m_timer_id);
    ASSERT(success);
    m_timer_id = 0;
}

void GObject::delete_later()
{
    GEventLoop::main().post_event(this, make<GEvent>(GEvent::DeferredDestroy));
}
