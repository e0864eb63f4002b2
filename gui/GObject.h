#pragma once

#include <Tul/Vector.h>
#include <Tul/Weakable.h>

class GEvent;
class GTimerEvent;

// The root of the toolkit's object tree. A parent owns its children and
// deletes them, depth-first in the order they were added, when it dies.
class GObject : public Weakable<GObject> {
public:
    explicit GObject(GObject* parent = nullptr);
    virtual ~GObject();

    virtual const char* class_name() const { return "GObject"; }
    virtual void event(GEvent&);
    virtual void timer_event(GTimerEvent&);

    GObject* parent() const { return m_parent; }
    Tul::Vector<GObject*>& children() { return m_children; }
    const Tul::Vector<GObject*>& children() const { return m_children; }

    void add_child(GObject&);
    void remove_child(GObject&);

    // One reloading timer per object, posted to it as timer events.
    void start_timer(int milliseconds);
    void stop_timer();
    bool has_timer() const { return m_timer_id != 0; }
    int timer_id() const { return m_timer_id; }

    // Deletes the object once the main loop reaches the deferred-destroy
    // event, behind everything already queued for it.
    void delete_later();

private:
    GObject* m_parent { nullptr };
    int m_timer_id { 0 };
    Tul::Vector<GObject*> m_children;
};
