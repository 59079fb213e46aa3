/*
 * Checks the counting of ulopt::CommonRefManager through a small heap object whose destructor
 * bumps a counter outside it, so a test can still ask how often the object was destroyed once it
 * is gone. A new object starts with one reference, and every expected value runs from there. A
 * table of operation strings drives the single-object cases. The other tests cover the stop in a
 * debug build, managers that delegate to a parent, and two threads racing for the last release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "assertions.h"
#include "common_ref_manager.h"

namespace {

// An object that counts its own destructions, with the counter embedded as in the plug-in.
class CountedObject : public ulopl::PluginInterface {
public:
    // The counter belongs to the test and must outlive the object, because the destructor writes
    // to it.
    explicit CountedObject(std::atomic<int>* destructions)
        : m_refManager(this), m_destructions(destructions) {}
    ~CountedObject() override { ++*m_destructions; }

    void* queryInterface(const ulopl::ULO_GUID&) override { return nullptr; }
    unsigned int addRef() override { return m_refManager.addRef(); }
    unsigned int releaseRef() override { return m_refManager.releaseRef(); }
    ulopt::CommonRefManager* refManager() { return &m_refManager; }

private:
    // The manager is a member of the object it deletes, so neither may be touched after a release
    // that returned 0.
    ulopt::CommonRefManager m_refManager;
    std::atomic<int>* m_destructions;
};

struct CountCase {
    std::string name;
    std::string operations;  // '+' addRef, '-' releaseRef, applied to a new object
    // One entry for each character of operations: "+--" gives 2, 1, 0.
    std::vector<unsigned int> results;
    bool destroyed;
};

// gtest would otherwise print the case as raw bytes.
void PrintTo(const CountCase& c, std::ostream* out) {
    *out << c.name << " \"" << c.operations << "\"";
}

class CommonRefManagerCounts : public testing::TestWithParam<CountCase> {};

TEST_P(CommonRefManagerCounts, ReturnsTheCountAfterEachOperation) {
    const CountCase& c = GetParam();
    std::atomic<int> destructions{0};
    auto* object = new CountedObject(&destructions);
    std::vector<unsigned int> results;
    for (char operation : c.operations) {
        // Stops before the call, which would otherwise go through a dangling pointer.
        ASSERT_EQ(destructions, 0) << c.name << ": an operation on a destroyed object";
        results.push_back(operation == '+' ? object->addRef() : object->releaseRef());
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(destructions, c.destroyed ? 1 : 0);
    // "+++---" climbs from 1 to 4 and falls back to 1, so the object is still alive and the test
    // has to delete it.
    if (destructions == 0) {
        delete object;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CommonRefManagerCounts,
    testing::Values(CountCase{"OneReleaseDestroys", "-", {0}, true},
                    CountCase{"AddThenReleaseTwice", "+--", {2, 1, 0}, true},
                    CountCase{"ClimbsAndFalls", "+++---", {2, 3, 4, 3, 2, 1}, false},
                    CountCase{"Interleaved", "+-+-+--", {2, 1, 2, 1, 2, 1, 0}, true}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// The maker's own reference may end with the object (the cases above delete objects left
// with it); one more means a holder is left with a destroyed object.
TEST(CommonRefManagerDeathTest, AnObjectDestroyedWhileStillReferencedStopsADebugBuild) {
    REQUIRE_ASSERTIONS();
    std::atomic<int> destructions{0};
    // The block runs in a child process, where the object leaves its scope with a count of 2.
    EXPECT_DEATH(
        {
            CountedObject object(&destructions);
            object.addRef();
        },
        "destroyed while references to it were still held");
}

TEST(CommonRefManager, ChildCountsOnItsParentsOwner) {
    std::atomic<int> destructions{0};
    auto* owner = new CountedObject(&destructions);
    // Building the child takes no reference: the first addRef through it returns 2, not 3.
    ulopt::CommonRefManager child(owner->refManager());

    EXPECT_EQ(child.addRef(), 2u);
    EXPECT_EQ(owner->addRef(), 3u);
    EXPECT_EQ(child.releaseRef(), 2u);
    EXPECT_EQ(owner->releaseRef(), 1u);
    EXPECT_EQ(destructions, 0);
    // The last release comes through the child, yet it is the owner that gets destroyed.
    EXPECT_EQ(child.releaseRef(), 0u);
    EXPECT_EQ(destructions, 1);
}

TEST(CommonRefManager, DelegationEndsAtTheRootOfTheChain) {
    std::atomic<int> destructions{0};
    auto* owner = new CountedObject(&destructions);
    ulopt::CommonRefManager child(owner->refManager());
    ulopt::CommonRefManager grandchild(&child);

    EXPECT_EQ(grandchild.addRef(), 2u);
    EXPECT_EQ(child.addRef(), 3u);
    EXPECT_EQ(grandchild.releaseRef(), 2u);
    EXPECT_EQ(child.releaseRef(), 1u);
    EXPECT_EQ(grandchild.releaseRef(), 0u);
    EXPECT_EQ(destructions, 1);
}

TEST(CommonRefManager, ConcurrentLastReleasesDestroyExactlyOnce) {
    constexpr int kRounds = 3000;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> destructions{0};
        auto* object = new CountedObject(&destructions);
        // Raises the count to 2, one reference for each thread.
        object->addRef();
        std::atomic<bool> go{false};
        // Starting at 1 keeps a slot that was never written from passing for the final release.
        unsigned int results[2] = {1, 1};
        auto release = [&](int slot) {
            // Holds both threads until go is set; without it the first could finish before the
            // second exists, and there would be no race.
            while (!go.load()) {
            }
            results[slot] = object->releaseRef();
        };
        std::thread first(release, 0);
        std::thread second(release, 1);
        go = true;
        first.join();
        second.join();

        // One thread must see 1 and the other 0. A count read again after the decrement could show
        // 0 to both.
        ASSERT_EQ((results[0] == 0) + (results[1] == 0), 1) << "round " << round;
        ASSERT_EQ(results[0] + results[1], 1u) << "round " << round;
        ASSERT_EQ(destructions, 1) << "round " << round;
    }
}

}  // namespace
