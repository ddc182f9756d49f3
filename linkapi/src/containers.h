// Generic containers of untyped pointers (owned by the caller): arrays for the registered
// sessions, queues for the commands, and locked variants of both for use across threads.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vellink {

using TraverseFn = bool (*)(void *value, void *user);

class IArray {
  public:
    virtual ~IArray() = default;
    // Grows with copies of fill, or cuts.
    virtual void resize(size_t n, void *fill) = 0;
    // Index of the first element equal to value at or after from, or -1.
    virtual long find(size_t from, void *value) = 0;
    // Inserts before index; an index past the end appends.
    virtual void insert(size_t index, void *value) = 0;
    // Removes and returns the element, or null for an index past the end.
    virtual void *erase(size_t index) = 0;
    virtual void pushBack(void *value) = 0;
    // Removes and returns the last element, or null when empty.
    virtual void *popBack() = 0;
    virtual void clear() = 0;
    // Null when empty or the index is past the end.
    virtual void *front() = 0;
    virtual void *back() = 0;
    virtual void *at(size_t index) = 0;
    // Ignored when index >= size.
    virtual void set(size_t index, void *value) = 0;
    // Calls fn for each element in order; false at the first false, else true.
    virtual bool traverse(TraverseFn fn, void *user) = 0;
    virtual size_t size() = 0;
    virtual size_t capacity() = 0;
    virtual void print(const char *label) = 0;
};

class Array final : public IArray {
  public:
    void resize(size_t n, void *fill) override;
    long find(size_t from, void *value) override;
    void insert(size_t index, void *value) override;
    void *erase(size_t index) override;
    void pushBack(void *value) override;
    void *popBack() override;
    void clear() override;
    void *front() override;
    void *back() override;
    void *at(size_t index) override;
    void set(size_t index, void *value) override;
    bool traverse(TraverseFn fn, void *user) override;
    size_t size() override;
    size_t capacity() override;
    void print(const char *label) override;

  private:
    std::vector<void *> items_;
};

// Every single operation under its own mutex; a sequence of them is not atomic as a whole.
class LockedArray final : public IArray {
  public:
    explicit LockedArray(std::unique_ptr<IArray> inner) : inner_(std::move(inner)) {}
    void resize(size_t n, void *fill) override;
    long find(size_t from, void *value) override;
    void insert(size_t index, void *value) override;
    void *erase(size_t index) override;
    void pushBack(void *value) override;
    void *popBack() override;
    void clear() override;
    void *front() override;
    void *back() override;
    void *at(size_t index) override;
    void set(size_t index, void *value) override;
    bool traverse(TraverseFn fn, void *user) override;
    size_t size() override;
    size_t capacity() override;
    void print(const char *label) override;

  private:
    std::unique_ptr<IArray> inner_;
    std::mutex lock_;
};

class IQueue {
  public:
    virtual ~IQueue() = default;
    // At the back. False when no memory could be had.
    virtual bool push(void *value) = 0;
    // The front value, removed; null when empty.
    virtual void *pop() = 0;
    virtual void clear() = 0;
    virtual size_t size() = 0;
    virtual bool isEmpty() = 0;
    virtual bool traverse(TraverseFn fn, void *user) = 0;
    // Calls fn for each value in order and removes those it answers true for (fn then owns them);
    // keeps the order of the rest.
    virtual void removeIf(TraverseFn fn, void *user) = 0;
    // Pops up to max front values into out, in order; their count (0 when empty).
    virtual size_t popMany(void **out, size_t max) = 0;
};

class Queue final : public IQueue {
  public:
    bool push(void *value) override;
    void *pop() override;
    void clear() override;
    size_t size() override;
    bool isEmpty() override;
    bool traverse(TraverseFn fn, void *user) override;
    void removeIf(TraverseFn fn, void *user) override;
    size_t popMany(void **out, size_t max) override;

  private:
    std::deque<void *> items_;
};

// push, clear, size, isEmpty, traverse and removeIf wait for the mutex; pop and popMany only try
// it and answer null (0) when another thread holds it, so a consumer never waits for a producer.
class LockedQueue final : public IQueue {
  public:
    explicit LockedQueue(std::unique_ptr<IQueue> inner) : inner_(std::move(inner)) {}
    bool push(void *value) override;
    void *pop() override;
    void clear() override;
    size_t size() override;
    bool isEmpty() override;
    bool traverse(TraverseFn fn, void *user) override;
    void removeIf(TraverseFn fn, void *user) override;
    size_t popMany(void **out, size_t max) override;

  private:
    std::unique_ptr<IQueue> inner_;
    std::mutex lock_;
};

}  // namespace vellink
