// The pointer containers. Allocation failures are reported through results (push) or leave the
// container unchanged; no exception leaves this file.
#include "containers.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace vellink {

// If growing runs out of memory the exception is swallowed and the array keeps its old contents,
// so a caller can only spot the failure by checking size() afterwards.
void Array::resize(size_t n, void *fill) {
    try {
        items_.resize(n, fill);
    } catch (const std::bad_alloc &) {
    }
}

// Linear scan that starts at from; a from at or past the end skips the loop and gives -1. Example:
// for {a, b, a}, find(1, a) returns 2 and find(3, a) returns -1.
long Array::find(size_t from, void *value) {
    for (size_t i = from; i < items_.size(); ++i) {
        if (items_[i] == value) return static_cast<long>(i);
    }
    return -1;
}

// The index is clamped to size() first, so insert(99, v) on a three-element array puts v at index
// 3 instead of going out of range.
void Array::insert(size_t index, void *value) {
    try {
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), value);
    } catch (const std::bad_alloc &) {
    }
}

// A stored null comes back the same as an out-of-range index, so the result alone cannot tell the
// two apart.
void *Array::erase(size_t index) {
    if (index >= items_.size()) return nullptr;
    void *value = items_[index];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return value;
}

// Unlike Queue::push, an allocation failure here is not reported: the value is simply not added.
void Array::pushBack(void *value) {
    try {
        items_.push_back(value);
    } catch (const std::bad_alloc &) {
    }
}

void *Array::popBack() {
    if (items_.empty()) return nullptr;
    void *value = items_.back();
    items_.pop_back();
    return value;
}

void Array::clear() {
    items_.clear();
}
void *Array::front() {
    return items_.empty() ? nullptr : items_.front();
}
void *Array::back() {
    return items_.empty() ? nullptr : items_.back();
}
void *Array::at(size_t index) {
    return index < items_.size() ? items_[index] : nullptr;
}

void Array::set(size_t index, void *value) {
    if (index < items_.size()) items_[index] = value;
}

// Stops at the first false from fn, so the elements after it are never visited.
bool Array::traverse(TraverseFn fn, void *user) {
    for (void *value : items_) {
        if (!fn(value, user)) return false;
    }
    return true;
}

size_t Array::size() {
    return items_.size();
}
size_t Array::capacity() {
    return items_.capacity();
}

// Each pointer is printed as its numeric address in decimal, one per line under the label.
void Array::print(const char *label) {
    std::printf("array: %s \n", label ? label : "");
    for (void *value : items_)
        std::printf("\t%lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)));
}

// Declares the guard and then returns the inner call, so the lock is held until the result is
// computed. Returning a void expression is legal in a void function, which lets one macro serve
// both void and value methods. It may appear only once in a function because it declares a local.
#define LOCKED(expr)                          \
    std::lock_guard<std::mutex> guard(lock_); \
    return inner_->expr

void LockedArray::resize(size_t n, void *fill) {
    LOCKED(resize(n, fill));
}
long LockedArray::find(size_t from, void *value) {
    LOCKED(find(from, value));
}
void LockedArray::insert(size_t index, void *value) {
    LOCKED(insert(index, value));
}
void *LockedArray::erase(size_t index) {
    LOCKED(erase(index));
}
void LockedArray::pushBack(void *value) {
    LOCKED(pushBack(value));
}
void *LockedArray::popBack() {
    LOCKED(popBack());
}
void LockedArray::clear() {
    LOCKED(clear());
}
void *LockedArray::front() {
    LOCKED(front());
}
void *LockedArray::back() {
    LOCKED(back());
}
void *LockedArray::at(size_t index) {
    LOCKED(at(index));
}
void LockedArray::set(size_t index, void *value) {
    LOCKED(set(index, value));
}
bool LockedArray::traverse(TraverseFn fn, void *user) {
    LOCKED(traverse(fn, user));
}
size_t LockedArray::size() {
    LOCKED(size());
}
size_t LockedArray::capacity() {
    LOCKED(capacity());
}
void LockedArray::print(const char *label) {
    LOCKED(print(label));
}

bool Queue::push(void *value) {
    try {
        items_.push_back(value);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void *Queue::pop() {
    if (items_.empty()) return nullptr;
    void *value = items_.front();
    items_.pop_front();
    return value;
}

void Queue::clear() {
    items_.clear();
}
size_t Queue::size() {
    return items_.size();
}
bool Queue::isEmpty() {
    return items_.empty();
}

bool Queue::traverse(TraverseFn fn, void *user) {
    for (void *value : items_) {
        if (!fn(value, user)) return false;
    }
    return true;
}

// Each value is passed to fn exactly once, front to back.
void Queue::removeIf(TraverseFn fn, void *user) {
    std::erase_if(items_, [&](void *value) { return fn(value, user); });
}

// out must have room for max pointers. Example: with five queued and max 3, the first three are
// copied in order, removed from the front, two remain, and 3 is returned. A max of 0 changes
// nothing.
size_t Queue::popMany(void **out, size_t max) {
    const size_t n = std::min(max, items_.size());
    std::copy_n(items_.begin(), n, out);
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

bool LockedQueue::push(void *value) {
    LOCKED(push(value));
}

// A null result may mean the lock was busy rather than the queue being empty, so a caller should
// treat it as "nothing this time", not as proof the queue is empty.
void *LockedQueue::pop() {
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return nullptr;
    return inner_->pop();
}

// Returns 0 without waiting when another thread holds the lock, even if values are queued.
size_t LockedQueue::popMany(void **out, size_t max) {
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return 0;
    return inner_->popMany(out, max);
}

void LockedQueue::clear() {
    LOCKED(clear());
}
size_t LockedQueue::size() {
    LOCKED(size());
}
bool LockedQueue::isEmpty() {
    LOCKED(isEmpty());
}
bool LockedQueue::traverse(TraverseFn fn, void *user) {
    LOCKED(traverse(fn, user));
}
void LockedQueue::removeIf(TraverseFn fn, void *user) {
    LOCKED(removeIf(fn, user));
}

#undef LOCKED

}  // namespace vellink
