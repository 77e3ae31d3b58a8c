#include "process/cancel.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <thread>

namespace velkaro::process {
namespace {

// Whether the descriptor says triggered, without waiting.
bool readable(const Cancel& cancel) {
  pollfd fd{cancel.fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

void expect_triggered(const Cancel& cancel, bool triggered, const char* which) {
  EXPECT_EQ(cancel.triggered(), triggered) << which;
  EXPECT_EQ(readable(cancel), triggered) << which;
  EXPECT_EQ(cancel.check() ? "" : cancel.check().error(), triggered ? "Cancelled" : "") << which;
}

TEST(Cancel, TriggeredOnceStaysTriggeredAndReadable) {
  Cancel cancel;
  ASSERT_GE(cancel.fd(), 0);
  expect_triggered(cancel, false, "new");
  for (int i = 0; i < 3; ++i) {
    cancel.trigger();
    expect_triggered(cancel, true, "after a trigger");
  }
}

// Which of a parent and its two children are triggered after a trigger of one.
struct ChainCase {
  const char* name;
  int triggered;  // 0 the parent, 1 or 2 a child
  bool parent, first, second;
};

class Chain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Chain, TheParentTriggersItsChildrenAndNoChildItsParent) {
  const ChainCase& c = GetParam();
  auto parent = std::make_shared<Cancel>();
  Cancel first(parent);
  Cancel second(parent);
  Cancel* all[] = {parent.get(), &first, &second};
  all[c.triggered]->trigger();
  expect_triggered(*parent, c.parent, "parent");
  expect_triggered(first, c.first, "first child");
  expect_triggered(second, c.second, "second child");
}

INSTANTIATE_TEST_SUITE_P(Triggers, Chain,
                         ::testing::Values(ChainCase{"Parent", 0, true, true, true},
                                           ChainCase{"FirstChild", 1, false, true, false},
                                           ChainCase{"SecondChild", 2, false, false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Cancel, AChildOfATriggeredParentIsTriggeredAtOnceAndGrandchildrenFollow) {
  auto parent = std::make_shared<Cancel>();
  parent->trigger();
  expect_triggered(Cancel(parent), true, "made after the trigger");

  auto root = std::make_shared<Cancel>();
  auto child = std::make_shared<Cancel>(root);
  Cancel grandchild(child);
  root->trigger();
  expect_triggered(grandchild, true, "grandchild");
}

// Children come and go on other threads while the parent is triggered: none
// is reached after it is gone, and every one left is triggered.
TEST(Cancel, ChildrenGoingAwayWhileTheParentIsTriggeredAreSafe) {
  for (int round = 0; round < 50; ++round) {
    auto parent = std::make_shared<Cancel>();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([parent] {
        for (int k = 0; k < 20; ++k) {
          const Cancel child(parent);
          if (parent->triggered()) {
            EXPECT_TRUE(child.triggered());
          }
        }
      });
    parent->trigger();
    for (auto& thread : threads) thread.join();
  }
}

}  // namespace
}  // namespace velkaro::process
