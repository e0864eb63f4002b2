#pragma once

#include <Tul/StdLibExtras.h>
#include <assert.h>
#include <new>

namespace Tul {

// A list of heap nodes, one per value, each linked to its neighbours both
// ways; the list owns its nodes and, through them, its values.
//
// Head and tail are both null or both set. Every link that append_node and
// remove rewrite is first checked against them, so a list whose links a stray
// write has damaged stops the process at the first inconsistency instead of
// being damaged further. The hash table keeps one such list per bucket.
template<typename T> class DoublyLinkedList {
public:
    struct Node {
        explicit Node(T&& v)
            : value(move(v))
        {
        }
        T value;
        Node* next { nullptr };
        Node* prev { nullptr };
    };

    // Walks the list from head to tail; a null node is the end.
    class Iterator {
    public:
        Iterator() { }
        explicit Iterator(Node* node)
            : m_node(node)
        {
        }

        bool operator==(const Iterator& other) const { return m_node == other.m_node; }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }
        Iterator& operator++()
        {
            m_node = m_node->next;
            return *this;
        }
        T& operator*() const { return m_node->value; }
        T* operator->() const { return &m_node->value; }
        bool is_end() const { return !m_node; }

    private:
        friend class DoublyLinkedList;

        Node* m_node { nullptr };
    };

    DoublyLinkedList() { }
    DoublyLinkedList(const DoublyLinkedList&) = delete;
    DoublyLinkedList& operator=(const DoublyLinkedList&) = delete;
    ~DoublyLinkedList() { clear(); }

    bool is_empty() const { return !m_head; }
    Iterator begin() const { return Iterator(m_head); }
    Iterator end() const { return Iterator(); }

    void append(T&& value) { append_node(new Node(move(value))); }

    // Deletes the nodes from head to tail, destroying each value.
    void clear()
    {
        for (Node* node = m_head; node;) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        m_head = nullptr;
        m_tail = nullptr;
    }

    // The iterator keeps pointing at the deleted node; it must not be used again.
    void remove(Iterator& it)
    {
        ASSERT(it.m_node);
        Node* node = it.m_node;
        if (node->prev) {
            ASSERT(node != m_head);
            node->prev->next = node->next;
        } else {
            ASSERT(node == m_head);
            m_head = node->next;
        }
        if (node->next) {
            ASSERT(node != m_tail);
            node->next->prev = node->prev;
        } else {
            ASSERT(node == m_tail);
            m_tail = node->prev;
        }
        delete node;
    }

    // Links the node after the tail. A list without a head must have no tail,
    // and one with a head must have a tail: anything else means its links
    // have been damaged.
    void append_node(Node* node)
    {
        if (!m_head) {
            ASSERT(!m_tail);
            m_head = node;
            m_tail = node;
            return;
        }
        ASSERT(m_tail);
        m_tail->next = node;
        node->prev = m_tail;
        m_tail = node;
    }

protected:
    Node* m_head { nullptr };
    Node* m_tail { nullptr };
};

} // namespace Tul

using Tul::DoublyLinkedList;
