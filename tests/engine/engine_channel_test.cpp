#include "engine/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace torvane::engine {
namespace {

TEST(Channel, DroppingEveryReceiverFailsSends) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(tx.receivers_gone());
  {
    Receiver<int> copy = rx;
    rx = Receiver<int>();  // the copy keeps the channel open
    EXPECT_FALSE(tx.receivers_gone());
    EXPECT_TRUE(tx.send(1));
    EXPECT_EQ(copy.recv(), 1);
  }
  EXPECT_TRUE(tx.receivers_gone());
  EXPECT_FALSE(tx.send(2));
}

TEST(Channel, DroppingEverySenderDisconnectsAfterTheQueueDrains) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(rx.try_recv().empty());
  Sender<int> tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  tx = Sender<int>();
  EXPECT_FALSE(rx.senders_gone());
  Sender<int> moved = std::move(tx2);  // a move hands over the count, it does not add one
  EXPECT_TRUE(moved.send(3));
  moved = Sender<int>();
  EXPECT_TRUE(rx.senders_gone());

  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_TRUE(rx.try_recv().disconnected());
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, DetachedHandlesSeeTheOtherSideGone) {
  Sender<int> tx;
  Receiver<int> rx;
  EXPECT_FALSE(tx.send(1));
  EXPECT_TRUE(tx.receivers_gone());
  EXPECT_TRUE(rx.senders_gone());
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.try_recv().disconnected());
}

TEST(Channel, CarriesMoveOnlyValues) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>();
  EXPECT_TRUE(tx.send(std::make_unique<int>(7)));
  auto got = rx.recv();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 7);
}

// Blocked receivers are woken both by a value and by the last sender leaving. The short sleeps only
// make it likely that the receivers are already waiting; the outcome is the same if they are not.
TEST(Channel, BlockedReceiversWake) {
  auto [tx, rx] = make_channel<int>();
  std::optional<int> first, second, third;
  std::thread a([&, rx = rx] { first = rx.recv(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(tx.send(5));
  a.join();
  EXPECT_EQ(first, 5);

  second = 0;
  third = 0;
  std::thread b([&, rx = rx] { second = rx.recv(); });
  std::thread c([&, rx = rx] { third = rx.recv(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Sender<int> copy = tx;
  tx = Sender<int>();
  copy = Sender<int>();  // the last sender: both receivers must wake
  b.join();
  c.join();
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(third, std::nullopt);
}

// Closing shuts the channel for every handle while senders are still alive: receivers wake (whether
// or not they are blocked yet), what was queued is dropped and sends fail.
TEST(Channel, CloseWakesReceiversDropsTheQueueAndFailsSends) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  std::optional<std::shared_ptr<int>> got = value;
  std::thread receiver([&, rx = rx] { got = rx.recv(); });
  rx.close();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);

  auto [tx2, rx2] = make_channel<std::shared_ptr<int>>();
  ASSERT_TRUE(tx2.send(value));
  Receiver<std::shared_ptr<int>> other = rx2;
  other.close();
  EXPECT_EQ(value.use_count(), 1) << "the queued value is dropped";
  EXPECT_TRUE(rx2.try_recv().disconnected());
  EXPECT_EQ(rx2.recv(), std::nullopt);
  EXPECT_TRUE(rx2.senders_gone());
  EXPECT_TRUE(tx2.receivers_gone());
  EXPECT_FALSE(tx2.send(value));
  EXPECT_FALSE(tx.send(value));
}

TEST(Channel, ManyProducersAndConsumersDeliverEachItemOnce) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 20000;
  auto [tx, rx] = make_channel<int>();
  std::vector<std::vector<int>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([rx = rx, &out = received[c], c] {
      // Mix blocking and non-blocking receives.
      for (;;) {
        if (c % 2 == 0) {
          auto v = rx.recv();
          if (!v) return;
          out.push_back(*v);
        } else {
          auto r = rx.try_recv();
          if (r.disconnected()) return;
          if (r) out.push_back(*r);
          else std::this_thread::yield();
        }
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([tx = tx, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(p * kPerProducer + i));
    });
  }
  rx = Receiver<int>();
  tx = Sender<int>();
  for (auto& t : threads) t.join();

  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const auto& list : received) {
    for (int v : list) ++seen[v];
    // Each producer's items reach a given consumer in the order they were sent.
    std::vector<int> last(kProducers, -1);
    for (int v : list) {
      EXPECT_GT(v, last[v / kPerProducer]);
      last[v / kPerProducer] = v;
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "item " << i;
}

// Worker threads still blocked in recv() when the process exits, including one whose last sender is
// a static destroyed during exit, must let the process end normally.
TEST(ChannelDeathTest, BlockedDetachedReceiversDoNotDisturbExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static auto channel = make_channel<std::string>();
        auto leaked = new std::pair(make_channel<std::string>());
        for (int i = 0; i < 4; ++i) {
          std::thread([rx = channel.second] { while (rx.recv()) {} }).detach();
          std::thread([rx = leaked->second] { while (rx.recv()) {} }).detach();
        }
        channel.second = Receiver<std::string>();
        leaked->second = Receiver<std::string>();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace torvane::engine
