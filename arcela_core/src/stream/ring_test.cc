#include "stream/ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace arcela_core::stream {
namespace {

// Fills blocks of varying fill, a few empty hand-overs among them, far more
// than the ring holds.
std::vector<std::string> feed(PushRing& ring, Status& first_refusal) {
  std::vector<std::string> given;
  for (int i = 0; i < 40; ++i) {
    std::string text(static_cast<std::size_t>(1 + i * 37 % 100), static_cast<char>('a' + i % 26));
    ring.block().assign(text.begin(), text.end());
    given.push_back(text);
    if (Status handed = ring.hand_over(); !handed && first_refusal) first_refusal = handed;
    if (i % 7 == 0 && first_refusal) first_refusal = ring.hand_over();  // nothing to hand over
  }
  return given;
}

TEST(PushRing, EveryTakerTakesEveryBlockInOrder) {
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> first, second;
    auto collect = [](std::vector<std::string>& into) {
      return [&into](std::span<const std::uint8_t> block) -> Status {
        into.emplace_back(block.begin(), block.end());
        return {};
      };
    };
    Status refused;
    std::vector<std::string> given;
    {
      PushRing ring({collect(first), collect(second)}, 100, 3, threads);
      given = feed(ring, refused);
      ring.block().assign(3, 'z');  // handed over by finish
      given.push_back("zzz");
      ASSERT_TRUE(ring.finish());
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(first, given);
    EXPECT_EQ(second, given);
  }
}

// A taker that fails takes nothing after; its error reaches the producer,
// and the other takers go on to the end.
TEST(PushRing, AFailedTakerStopsAndItsErrorComesBack) {
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    int calls = 0;
    std::vector<std::string> other;
    PushRing ring({[&calls](std::span<const std::uint8_t>) -> Status {
                     if (++calls == 5) return fail("disk full");
                     return {};
                   },
                   [&other](std::span<const std::uint8_t> block) -> Status {
                     other.emplace_back(block.begin(), block.end());
                     return {};
                   }},
                  100, 3, threads);
    Status refused;
    auto given = feed(ring, refused);
    auto finished = ring.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message(), "disk full");
    ASSERT_FALSE(refused);  // the producer heard of it before the end
    EXPECT_EQ(refused.error().message(), "disk full");
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(other, given);
  }
}

// Yields `data` in pieces of odd sizes, then its end or an error; counts
// the bytes it gave.
class Source : public Reader {
 public:
  Source(std::string data, bool fails) : data_(std::move(data)), fails_(fails) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (pos_ == data_.size()) {
      if (fails_) return fail("disk on fire");
      return 0;
    }
    std::size_t n = std::min({out.size(), data_.size() - pos_, std::size_t{1 + pos_ % 977}});
    std::copy_n(data_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }
  std::size_t given() const { return pos_; }

 private:
  std::string data_;
  bool fails_;
  std::size_t pos_ = 0;
};

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 256);
  return data;
}

// Everything the source yields comes out in order, through blocks far
// smaller than the stream, then its end or its error; read ahead or not.
TEST(RingReader, HandsTheStreamOverInOrderThenItsEndOrError) {
  const std::string data = pattern(300000);
  for (unsigned threads : {1u, 2u})
    for (bool fails : {false, true}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, fails " << fails);
      Source source(data, fails);
      RingReader reader(source, 1000, 2, threads);
      std::string got;
      std::vector<std::uint8_t> block(1500);
      Result<std::size_t> n = 0;
      while ((n = reader.read(block)) && *n > 0) got.append(reinterpret_cast<const char*>(block.data()), *n);
      EXPECT_EQ(got, data);
      ASSERT_EQ(!n, fails);
      if (!n) {
        EXPECT_EQ(n.error().message(), "disk on fire");
      }
      EXPECT_EQ(reader.source_failed(), fails);
      EXPECT_FALSE(reader.out_of_memory());
      // The end stays the end.
      EXPECT_EQ(reader.read(block).has_value(), !fails);
    }
}

// A reader that gives up early releases the thread reading ahead, which
// reads no further than the ring holds.
TEST(RingReader, StopEndsTheReadingAhead) {
  Source source(pattern(1 << 20), false);
  RingReader reader(source, 1000, 3, 2);
  std::vector<std::uint8_t> block(10);
  ASSERT_GT(reader.read(block).value_or(0), 0u);
  reader.stop();
  EXPECT_LE(source.given(), 3 * 1000u);  // three slots filled, the fourth waits for the first
}

// Items come back in the order pushed and each worked on once, whichever
// thread worked on it, while the producer is the reader too and keeps the
// ring from filling by taking items back.
TEST(ItemRing, ItemsWorkedOnceAndTakenBackInOrder) {
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> worked(500);
    ItemRing<std::uint64_t> ring(
        7,
        [&](std::uint64_t& item, std::uint64_t number, unsigned worker) {
          EXPECT_EQ(item, number);
          EXPECT_LT(worker, threads);
          ++worked[number];
          item *= 3;
        },
        threads);
    std::vector<std::uint64_t> back;
    for (std::uint64_t i = 0; i < worked.size(); ++i) {
      if (ring.full()) back.push_back(ring.pop().value());
      ASSERT_TRUE(ring.push(i));
    }
    ring.close();
    while (auto item = ring.pop()) back.push_back(*item);
    ASSERT_EQ(back.size(), worked.size());
    for (std::uint64_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i], 3 * i);
      EXPECT_EQ(worked[i].load(), 1);
    }
  }
}

// A producer on a thread of its own waits for room by weight, and is let go
// when the reader stops.
TEST(ItemRing, ProducerWaitsForRoomAndStopsWithTheReader) {
  ItemRing<int> ring(10);
  std::atomic<int> pushed = 0;
  std::thread producer([&] {
    while (ring.push(pushed.load(), 4)) ++pushed;
  });
  EXPECT_EQ(ring.pop().value(), 0);
  while (pushed.load() < 4) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pushed.load(), 4);  // 12 of weight held, waiting for room below 10
  ring.stop();
  producer.join();
  EXPECT_EQ(pushed.load(), 4);
}

}  // namespace
}  // namespace arcela_core::stream
