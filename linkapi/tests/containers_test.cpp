// The pointer containers, and the one property the service thread relies on: a locked queue's
// pop never waits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "containers.h"

namespace {

using vellink::Array;
using vellink::LockedArray;
using vellink::LockedQueue;
using vellink::Queue;

// Turns small integers into distinct pointer values, so contents can be compared without
// allocating.
void *p(uintptr_t v) {
    return reinterpret_cast<void *>(v);
}

std::vector<uintptr_t> items(vellink::IArray &a) {
    std::vector<uintptr_t> out;
    for (size_t i = 0; i < a.size(); ++i) out.push_back(reinterpret_cast<uintptr_t>(a.at(i)));
    return out;
}

// One scenario for both array types, so LockedArray is held to the same expectations as Array.
void arrayBehaviour(vellink::IArray &a) {
    // An empty array yields null from front and popBack.
    EXPECT_EQ(a.front(), nullptr);
    EXPECT_EQ(a.popBack(), nullptr);
    a.pushBack(p(1));
    a.pushBack(p(2));
    a.pushBack(p(3));
    // Inserting at 1 shifts the tail: [1,2,3] becomes [1,9,2,3], and the past-the-end insert then
    // gives [1,9,2,3,7].
    a.insert(1, p(9));
    a.insert(100, p(7));  // past the end appends
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{1, 9, 2, 3, 7}));
    // find takes a start index: p(2) sits at 2, so a search from 3 finds nothing and gives -1.
    EXPECT_EQ(a.find(0, p(2)), 2);
    EXPECT_EQ(a.find(3, p(2)), -1);
    EXPECT_EQ(a.find(0, p(42)), -1);
    // erase returns the removed pointer, or null when out of range.
    EXPECT_EQ(a.erase(1), p(9));
    EXPECT_EQ(a.erase(10), nullptr);
    a.set(0, p(5));
    a.set(10, p(6));  // ignored
    EXPECT_EQ(a.front(), p(5));
    EXPECT_EQ(a.back(), p(7));
    EXPECT_EQ(a.at(10), nullptr);
    EXPECT_EQ(a.popBack(), p(7));
    // After popBack the contents are [5,2,3]; growing to 5 fills with the given p(8).
    a.resize(5, p(8));
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{5, 2, 3, 8, 8}));
    EXPECT_GE(a.capacity(), 5u);
    a.resize(2, nullptr);
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{5, 2}));

    std::vector<uintptr_t> seen;
    // traverse visits in order and returns true only when every call returned true.
    EXPECT_TRUE(a.traverse(
        [](void *v, void *u) {
            static_cast<std::vector<uintptr_t> *>(u)->push_back(reinterpret_cast<uintptr_t>(v));
            return true;
        },
        &seen));
    EXPECT_EQ(seen, (std::vector<uintptr_t>{5, 2}));
    EXPECT_FALSE(a.traverse([](void *, void *) { return false; }, nullptr));

    testing::internal::CaptureStdout();
    a.print("label");
    // Expected print format: a header with the label, then one tab-indented value per line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "array: label \n\t5\n\t2\n");
    a.clear();
    EXPECT_EQ(a.size(), 0u);
}

TEST(Array, Operations) {
    Array a;
    arrayBehaviour(a);
}

TEST(LockedArray, SameOperationsOverAnotherArray) {
    LockedArray a(std::make_unique<Array>());
    arrayBehaviour(a);
}

TEST(Queue, FirstInFirstOutAndRemoval) {
    // The same first-in-first-out scenario runs over a plain queue and a locked one.
    for (int locked = 0; locked < 2; ++locked) {
        std::unique_ptr<vellink::IQueue> q;
        if (locked)
            q = std::make_unique<LockedQueue>(std::make_unique<Queue>());
        else
            q = std::make_unique<Queue>();
        EXPECT_TRUE(q->isEmpty());
        EXPECT_EQ(q->pop(), nullptr);
        for (uintptr_t i = 1; i <= 6; ++i) EXPECT_TRUE(q->push(p(i)));
        EXPECT_EQ(q->size(), 6u);
        // Drop the even ones; the rest keep their order.
        q->removeIf([](void *v, void *) { return reinterpret_cast<uintptr_t>(v) % 2 == 0; }, nullptr);
        // After removing the even values, 1, 3 and 5 remain.
        EXPECT_EQ(q->pop(), p(1));
        void *batch[4] = {};
        EXPECT_EQ(q->popMany(batch, 1), 1u);
        EXPECT_EQ(batch[0], p(3));
        EXPECT_TRUE(q->push(p(7)));
        EXPECT_TRUE(q->push(p(9)));
        int visited = 0;
        // The counter reaches 1 and 1 < 1 is false, so traversal stops after the first element and
        // returns false.
        EXPECT_FALSE(q->traverse([](void *, void *u) { return ++*static_cast<int *>(u) < 1; }, &visited));
        EXPECT_EQ(visited, 1);
        // Asking for 4 with 5, 7 and 9 left returns 3, in order.
        EXPECT_EQ(q->popMany(batch, 4), 3u);
        EXPECT_EQ(batch[0], p(5));
        EXPECT_EQ(batch[1], p(7));
        EXPECT_EQ(batch[2], p(9));
        EXPECT_EQ(q->popMany(batch, 4), 0u);
        EXPECT_TRUE(q->push(p(11)));
        q->clear();
        EXPECT_TRUE(q->isEmpty());
    }
}

TEST(LockedQueue, PopReturnsNullWhileAnotherThreadHoldsTheLock) {
    LockedQueue q(std::make_unique<Queue>());
    q.push(p(1));
    // traverse holds the queue's mutex for as long as its function runs.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false, release = false;
    } gate;
    // The holder keeps the queue's mutex inside traverse until the gate is released.
    std::thread holder([&] {
        q.traverse(
            [](void *, void *g) {
                auto *gate = static_cast<Gate *>(g);
                std::unique_lock<std::mutex> l(gate->lock);
                gate->inside = true;
                gate->changed.notify_all();
                gate->changed.wait(l, [&] { return gate->release; });
                return true;
            },
            &gate);
    });
    {
        std::unique_lock<std::mutex> l(gate.lock);
        // Waiting until the holder is inside guarantees the queue lock is taken when pop is tried.
        gate.changed.wait(l, [&] { return gate.inside; });
    }
    // pop returns null at once rather than waiting for the lock.
    EXPECT_EQ(q.pop(), nullptr) << "the queue is not empty, but its lock is taken";
    void *batch[2];
    EXPECT_EQ(q.popMany(batch, 2), 0u);
    {
        std::lock_guard<std::mutex> l(gate.lock);
        gate.release = true;
        gate.changed.notify_all();
    }
    holder.join();
    // The item was not lost by the failed pop: once the lock is free it comes out.
    EXPECT_EQ(q.pop(), p(1));
}

}  // namespace
