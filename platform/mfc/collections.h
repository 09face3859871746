// MFC-style collections: CArray, CStringArray, CObArray, CStringList, CMapStringToString,
// CMapStringToPtr.
//
// Promised behaviour, as MFC's:
// - Arrays are indexed from 0; GetSize and GetCount give the element count, GetUpperBound
//   the last index (-1 when empty). Add returns the new element's index. InsertAt and
//   RemoveAt move the later elements. An index outside the array is the caller's error
//   (checked by assert).
// - A list is walked with a POSITION: GetHeadPosition, then GetNext(pos) returns the element
//   at pos and moves pos to the next one (null after the tail). A POSITION stays valid until
//   its element is removed.
// - A map keeps one value per key (keys compare case-sensitively); it is walked with
//   GetStartPosition and GetNextAssoc, in key order here (MFC leaves the order open).
#pragma once

#include <cassert>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "platform/mfc/cstring.h"

using INT_PTR = intptr_t;
// Empty base for list nodes, so that a POSITION can be cast back to its node. Maps use the same
// pointer type to carry a plain number, which must not be dereferenced.
struct __POSITION {};
using POSITION = __POSITION*;

class CObject;

// ARG_TYPE is the form in which setters take an element, which may differ from the stored TYPE.
// The elements lie in one vector, so an operation that grows the array can invalidate references
// and iterators obtained earlier.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(items_.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return items_.empty(); }
    // A negative size counts as 0. New elements are value-initialized: pointers become null and
    // strings empty. Shrinking an array of pointers drops the pointers without deleting their
    // objects.
    void SetSize(INT_PTR size) { items_.resize(static_cast<size_t>(size < 0 ? 0 : size)); }
    void RemoveAll() { items_.clear(); }
    void FreeExtra() { items_.shrink_to_fit(); }

    // When NDEBUG removes the assert in Check, at() still throws std::out_of_range. A negative
    // index is caught too, since its conversion to size_t gives a huge value.
    const TYPE& GetAt(INT_PTR index) const { return items_.at(Check(index)); }
    TYPE& GetAt(INT_PTR index) { return items_.at(Check(index)); }
    TYPE& ElementAt(INT_PTR index) { return items_.at(Check(index)); }
    void SetAt(INT_PTR index, ARG_TYPE value) { items_.at(Check(index)) = value; }
    const TYPE& operator[](INT_PTR index) const { return GetAt(index); }
    TYPE& operator[](INT_PTR index) { return GetAt(index); }
    // Setting index 5 in an array of 2 first grows it to 6, which leaves elements 2 to 4 at their
    // default value.
    void SetAtGrow(INT_PTR index, ARG_TYPE value) {
        if (index >= GetSize()) {
            SetSize(index + 1);
        }
        SetAt(index, value);
    }

    INT_PTR Add(ARG_TYPE value) {
        items_.push_back(value);
        return GetUpperBound();
    }
    // Returns the index at which the first appended element lands, which is the old size. If other
    // is empty, no element exists at that index.
    INT_PTR Append(const CArray& other) {
        INT_PTR first = GetSize();
        items_.insert(items_.end(), other.items_.begin(), other.items_.end());
        return first;
    }
    void Copy(const CArray& other) { items_ = other.items_; }
    void InsertAt(INT_PTR index, ARG_TYPE value, INT_PTR count = 1) {
        assert(index >= 0);
        // A gap is filled with default elements: inserting one value at index 4 of a 2-element
        // array creates 2 and 3, then places the value at 4.
        if (index > GetSize()) {
            SetSize(index);
        }
        items_.insert(items_.begin() + index, static_cast<size_t>(count), value);
    }
    void RemoveAt(INT_PTR index, INT_PTR count = 1) {
        // The index must name an existing element even when count is 0, so the end position is not
        // accepted.
        Check(index);
        assert(count >= 0 && index + count <= GetSize());
        items_.erase(items_.begin() + index, items_.begin() + index + count);
    }

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    friend bool operator==(const CArray& a, const CArray& b) { return a.items_ == b.items_; }

protected:
    // Lets a derived class move an element in, which Add cannot do when ARG_TYPE is a pointer to
    // characters that have to be copied.
    INT_PTR AddMoved(TYPE&& value) {
        items_.push_back(std::move(value));
        return GetUpperBound();
    }

private:
    size_t Check(INT_PTR index) const {
        assert(index >= 0 && index < GetSize());
        return static_cast<size_t>(index);
    }
    std::vector<TYPE> items_;
};

class CStringArray : public CArray<CString, const wchar_t*> {
public:
    INT_PTR Add(const wchar_t* value) { return CArray::Add(value); }
    INT_PTR Add(const CString& value) { return CArray::Add(value.GetString()); }
    INT_PTR Add(CString&& value) { return AddMoved(std::move(value)); }  // the text itself
};

using CObArray = CArray<CObject*, CObject*>;

// Doubly linked list that owns its nodes but not the objects that pointer elements refer to. A
// POSITION is the node's address, so inserting or removing other elements leaves it usable. In an
// empty list head_ and tail_ are both null and count_ is 0; otherwise the head has no prev and the
// tail no next.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CList {
    struct Node : __POSITION {
        TYPE value;
        Node* prev = nullptr;
        Node* next = nullptr;
        explicit Node(ARG_TYPE v) : value(v) {}
    };

public:
    CList() = default;
    // Copies each value into a new node, so positions taken from other do not belong to this list.
    CList(const CList& other) { AddTail(&other); }
    CList& operator=(const CList& other) {
        // Without this test, self-assignment would delete the nodes before they could be copied.
        if (this != &other) {
            RemoveAll();
            AddTail(&other);
        }
        return *this;
    }
    ~CList() { RemoveAll(); }

    INT_PTR GetCount() const { return count_; }
    INT_PTR GetSize() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }

    POSITION AddHead(ARG_TYPE value) { return InsertBefore(GetHeadPosition(), value); }
    POSITION AddTail(ARG_TYPE value) { return InsertAfter(GetTailPosition(), value); }
    void AddTail(const CList* other) {
        for (Node* n = other->head_; n; n = n->next) {
            AddTail(n->value);
        }
    }
    TYPE& GetHead() { return NodeAt(GetHeadPosition())->value; }
    const TYPE& GetHead() const { return NodeAt(GetHeadPosition())->value; }
    TYPE& GetTail() { return NodeAt(GetTailPosition())->value; }
    const TYPE& GetTail() const { return NodeAt(GetTailPosition())->value; }
    TYPE RemoveHead() {
        // The value is copied out first because RemoveAt deletes the node that holds it. An empty
        // list trips the assert in NodeAt.
        TYPE v = GetHead();
        RemoveAt(GetHeadPosition());
        return v;
    }
    TYPE RemoveTail() {
        TYPE v = GetTail();
        RemoveAt(GetTailPosition());
        return v;
    }
    void RemoveAll() {
        while (head_) {
            Node* n = head_;
            // The link has to be read before the node is deleted.
            head_ = n->next;
            delete n;
        }
        tail_ = nullptr;
        count_ = 0;
    }

    POSITION GetHeadPosition() const { return head_; }
    POSITION GetTailPosition() const { return tail_; }
    TYPE& GetNext(POSITION& pos) {
        Node* n = NodeAt(pos);
        // pos moves on before the element is handed out, so a caller that saved the old position
        // can remove that element and continue the walk from pos.
        pos = n->next;
        return n->value;
    }
    const TYPE& GetNext(POSITION& pos) const {
        Node* n = NodeAt(pos);
        pos = n->next;
        return n->value;
    }
    TYPE& GetPrev(POSITION& pos) {
        Node* n = NodeAt(pos);
        pos = n->prev;
        return n->value;
    }
    TYPE& GetAt(POSITION pos) { return NodeAt(pos)->value; }
    const TYPE& GetAt(POSITION pos) const { return NodeAt(pos)->value; }
    void SetAt(POSITION pos, ARG_TYPE value) { NodeAt(pos)->value = value; }

    // A null pos means the front of the list, which lets AddHead work on an empty list without a
    // case of its own.
    POSITION InsertBefore(POSITION pos, ARG_TYPE value) {
        Node* at = static_cast<Node*>(pos);
        Node* n = new Node(value);
        if (!at) {  // empty list, or before the head
            n->next = head_;
            if (head_) {
                head_->prev = n;
            }
            head_ = n;
            if (!tail_) {
                tail_ = n;
            }
        } else {
            n->next = at;
            // at->prev must be read here, before it is redirected to the new node below; otherwise
            // the link to the earlier neighbour would be lost.
            n->prev = at->prev;
            if (at->prev) {
                at->prev->next = n;
            } else {
                head_ = n;
            }
            at->prev = n;
        }
        ++count_;
        return n;
    }
    // A null pos puts the value at the front. AddTail on an empty list takes this path, and
    // InsertBefore then sets both head_ and tail_.
    POSITION InsertAfter(POSITION pos, ARG_TYPE value) {
        Node* at = static_cast<Node*>(pos);
        if (!at) {
            return InsertBefore(head_, value);
        }
        Node* n = new Node(value);
        n->prev = at;
        n->next = at->next;
        if (at->next) {
            at->next->prev = n;
        } else {
            tail_ = n;
        }
        at->next = n;
        ++count_;
        return n;
    }
    void RemoveAt(POSITION pos) {
        // Each conditional below selects the pointer to rewrite: the neighbour's link, or the
        // list's own end where there is no neighbour. Removing the sole node therefore sets head_
        // and tail_ to null.
        Node* n = NodeAt(pos);
        (n->prev ? n->prev->next : head_) = n->next;
        (n->next ? n->next->prev : tail_) = n->prev;
        delete n;
        --count_;
    }
    // The search begins behind startAfter, so passing the previous hit finds the next one.
    // Elements are compared with ==, which for CStringList compares the text and not the pointer.
    POSITION Find(ARG_TYPE value, POSITION startAfter = nullptr) const {
        Node* n = startAfter ? static_cast<Node*>(startAfter)->next : head_;
        for (; n; n = n->next) {
            if (n->value == value) {
                return n;
            }
        }
        return nullptr;
    }
    // Walks from the head, so the cost grows with index. An index outside the list gives null,
    // without an assert.
    POSITION FindIndex(INT_PTR index) const {
        if (index < 0 || index >= count_) {
            return nullptr;
        }
        Node* n = head_;
        while (index-- > 0) {
            n = n->next;
        }
        return n;
    }

private:
    static Node* NodeAt(POSITION pos) {
        assert(pos != nullptr);
        return static_cast<Node*>(pos);
    }
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    INT_PTR count_ = 0;
};

class CStringList : public CList<CString, const wchar_t*> {};

// The std::map orders its keys by CString's operator<, and that order is what the numbered
// positions rely on.
template <class VALUE>
class CMapString {
public:
    INT_PTR GetCount() const { return static_cast<INT_PTR>(map_.size()); }
    INT_PTR GetSize() const { return GetCount(); }
    bool IsEmpty() const { return map_.empty(); }
    // On a miss, value keeps what the caller had in it.
    bool Lookup(const wchar_t* key, VALUE& value) const {
        auto it = map_.find(CString(key));
        if (it == map_.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    void SetAt(const wchar_t* key, const VALUE& value) { map_[CString(key)] = value; }
    // A missing key is inserted with a default value, so use Lookup for a test that must not
    // change the map.
    VALUE& operator[](const wchar_t* key) { return map_[CString(key)]; }
    bool RemoveKey(const wchar_t* key) { return map_.erase(CString(key)) > 0; }
    void RemoveAll() { map_.clear(); }

    // POSITION n + 1 stands for the n-th entry in key order.
    POSITION GetStartPosition() const { return map_.empty() ? nullptr : Encode(0); }
    // A position is a rank, not an entry: three entries give 1, 2, 3 and then null. Adding or
    // removing keys during a walk shifts the ranks. Each call steps from the beginning of the map,
    // so a full walk takes quadratic time; begin and end avoid that.
    void GetNextAssoc(POSITION& pos, CString& key, VALUE& value) const {
        size_t index = Decode(pos);
        assert(index < map_.size());
        auto it = std::next(map_.begin(), static_cast<std::ptrdiff_t>(index));
        key = it->first;
        value = it->second;
        pos = index + 1 < map_.size() ? Encode(index + 1) : nullptr;
    }

    auto begin() const { return map_.begin(); }
    auto end() const { return map_.end(); }

private:
    // The added 1 keeps the first entry's position distinct from null, which marks the end of the
    // walk.
    static POSITION Encode(size_t index) { return reinterpret_cast<POSITION>(index + 1); }
    static size_t Decode(POSITION pos) { return reinterpret_cast<uintptr_t>(pos) - 1; }
    std::map<CString, VALUE> map_;
};

class CMapStringToString : public CMapString<CString> {};
// Removing entries drops only the pointers; whoever owns the objects must delete them.
class CMapStringToPtr : public CMapString<void*> {};
