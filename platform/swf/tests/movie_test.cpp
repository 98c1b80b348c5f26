/*
 * Parses movies with Movie::from_bytes and plays them through swf_test::play. It checks that
 * headers read the same whether the body is plain or zlib-compressed, and that malformed files are
 * refused with a message that begins with a known text. It also checks that unknown tags are
 * skipped, and that frame timing keeps a fixed grid in fractional milliseconds across pauses.
 * Timing tests take the player's lock and call advance by hand, so no real clock is involved. A
 * poisoned lock must hand back the poison message instead of a guard.
 */
#include <gtest/gtest.h>

#include "platform/swf/player.hpp"
#include "tools/clock-movie/avm1_assembler.hpp"
#include "swf_bytes.hpp"
#include "support.hpp"

namespace {

using platform::swf::Movie;

TEST(MovieTest, ReadsTheHeaderOfPlainAndCompressedFiles) {
  for (bool compressed : {false, true}) {
    auto movie =
        Movie::from_bytes(swf_test::movie({}, 550, 400, 50, 7, compressed), "file:///a.swf", std::nullopt);
    ASSERT_TRUE(movie) << movie.error().message;
    // The stage is in twips, 20 to a pixel: 550 by 400 pixels give 11000 and 8000, listed as xmin,
    // xmax, ymin, ymax.
    EXPECT_EQ(movie->stage(), (platform::swf::Rectangle{0, 11000, 0, 8000}));
    // The header keeps the rate in 8.8 fixed point, so 50 frames a second is stored as 50 * 256 =
    // 12800.
    EXPECT_EQ(movie->frame_rate_8_8(), 50 * 256);
    EXPECT_EQ(movie->frame_rate(), 50.0);
    EXPECT_EQ(movie->version(), 7);
    EXPECT_EQ(movie->frame_count(), 1);
    EXPECT_EQ(movie->url(), "file:///a.swf");
    // No loader URL was passed to from_bytes, so none is reported.
    EXPECT_FALSE(movie->loader_url());
  }
}

// Overwrites the header's file length, bytes 4 to 7, least significant byte first; for example
// 0xffffffff sets all four to 0xff. The bytes are taken by value and need at least 8 of them.
swf_test::Bytes with_length(swf_test::Bytes bytes, uint32_t length) {
  bytes[4] = length & 0xff;
  bytes[5] = (length >> 8) & 0xff;
  bytes[6] = (length >> 16) & 0xff;
  bytes[7] = length >> 24;
  return bytes;
}

TEST(MovieTest, MalformedInputIsAClearError) {
  using swf_test::Bytes;
  Bytes plain = swf_test::movie({});
  Bytes packed = swf_test::movie({}, 550, 400, 50, 7, true);
  Bytes zws = plain;
  zws[0] = 'Z';
  Bytes damaged = packed;
  // Only bytes from 10 on are flipped, so the signature and length still read and the failure
  // comes from inside the compressed body.
  for (size_t i = 10; i < damaged.size(); ++i) damaged[i] ^= 0x5a;
  Bytes cut = Bytes(packed.begin(), packed.end() - 6);
  Bytes long_tag = swf_test::movie(swf_test::tag(2, Bytes(10, 0)));
  long_tag.resize(long_tag.size() - 8);  // the tag claims more than is left
  // The header length is set to the shortened size, so the file as a whole agrees with its header
  // and only the tag is reported short.
  long_tag = with_length(long_tag, static_cast<uint32_t>(long_tag.size()));
  Bytes many_fills = {1, 0};  // shape id 1
  swf_test::append(many_fills, swf_test::rect(0, 20, 0, 20));
  many_fills.push_back(0xff);  // extended count follows
  // 60000 fill styles cannot fit, because nothing follows the count in the tag.
  swf_test::u16(many_fills, 60000);
  Bytes absurd_shape = swf_test::movie(swf_test::tag(22, many_fills));
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, "The file is too short to be an SWF movie (0 bytes)"},
      {"zws", zws, "LZMA-compressed SWF movies (signature ZWS) are not supported"},
      {"not swf", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "Not an SWF movie: the signature is neither FWS nor CWS"},
      {"short file", Bytes(plain.begin(), plain.end() - 3),
       "The file ends early: " + std::to_string(plain.size() - 3) + " of " + std::to_string(plain.size()) + " bytes"},
      {"huge length", with_length(plain, 0xffffffffu),
       "The header's file length of 4294967295 bytes is beyond the limit of 268435456 bytes"},
      {"tiny length", with_length(plain, 4), "The header's file length of 4 bytes is too small"},
      {"damaged zlib", damaged, "The compressed SWF body is not a valid zlib stream"},
      {"cut zlib", cut, "The compressed SWF body ends early"},
      {"long tag", long_tag, "Tag 2 of 10 bytes runs past the end of the file"},
      {"absurd count", absurd_shape, "A shape claims 60000 fill styles, more than its tag can hold"},
  };
  for (const Case& c : cases) {
    auto movie = Movie::from_bytes(c.bytes, "file:///x.swf", std::nullopt);
    ASSERT_FALSE(movie) << c.name;
    // A prefix match, so the message may go on with further detail.
    EXPECT_TRUE(movie.error().message.starts_with(c.message)) << c.name << ": " << movie.error().message;
  }
}

TEST(MovieTest, UnknownTagsAreSkipped) {
  // Tag 777 has no meaning to the reader and must be passed over by its length; tag 1 after it
  // shows the frame.
  swf_test::Bytes tags = swf_test::tag(777, {1, 2, 3});
  swf_test::append(tags, swf_test::tag(1, {}));
  auto movie = Movie::from_bytes(swf_test::movie(tags), "file:///a.swf", std::nullopt);
  ASSERT_TRUE(movie) << movie.error().message;
}

TEST(MovieTest, TimingFollowsTheFrameRateInFractionalMilliseconds) {
  swf_test::cm::Movie movie(swf_test::header(550, 400, 50));
  movie.show_frame();
  movie.show_frame();
  auto p = swf_test::play(movie.bytes());
  auto guard = p.lock();
  // At 50 frames a second the interval is 20 ms; after 16.5 ms, 3.5 ms remain, and the next 3.5 ms
  // reach frame 2 and start a fresh interval.
  EXPECT_EQ(guard->time_til_next_frame(), std::chrono::milliseconds(20));
  guard->advance(16.5);
  EXPECT_EQ(guard->total_advanced_ms(), 16.5);
  EXPECT_EQ(guard->time_til_next_frame(), std::chrono::microseconds(3500));
  EXPECT_EQ(guard->current_frame(), 1);
  guard->advance(3.5);
  EXPECT_EQ(guard->current_frame(), 2);
  EXPECT_EQ(guard->time_til_next_frame(), std::chrono::milliseconds(20));
  // A long pause catches up a few frames, not all of them.
  guard->advance(60'000);
  EXPECT_LE(guard->time_til_next_frame(), std::chrono::milliseconds(20));
  // The movie places nothing, so even after catching up there is nothing to draw.
  EXPECT_FALSE(guard->needs_render());  // nothing on the stage changed
}

// Frame n is due at exactly n frame intervals, however long the movie plays: at 12 frames a
// second, frame 36 runs at 3000 ms, and hours later (past a long pause) frames still fall due on
// the whole second.
TEST(MovieTest, FramesFallDueOnTheirOwnNumber) {
  swf_test::cm::Movie movie(swf_test::header(550, 400, 12, 6));
  for (int i = 0; i < 2; ++i) {
    clock_movie::Assembler count;
    count.push({"frames", "frames"}).op(clock_movie::Op::GetVariable).op(clock_movie::Op::Increment);
    count.op(clock_movie::Op::SetVariable);
    movie.do_action(count.finish());
    movie.show_frame();
  }
  auto p = swf_test::play(movie.bytes());
  auto guard = p.lock();
  auto frames = [&] { return std::stoll(guard->variable("frames").value_or("-1")); };
  EXPECT_EQ(frames(), 1);
  // One twelfth of a second is 83,333,333.3 ns, reported here in whole nanoseconds.
  const std::chrono::nanoseconds interval(83'333'333);
  for (int half_second = 1; half_second <= 6; ++half_second) guard->advance(500);
  // Frame 1 ran at start; 3000 ms at 12 frames a second adds 36 more, and both frames of the
  // two-frame loop increment the count.
  EXPECT_EQ(frames(), 37);
  EXPECT_EQ(guard->time_til_next_frame(), interval);
  guard->advance(60'000);  // a pause: the player catches up a few frames and stays on its grid
  const long long after_pause = frames();
  EXPECT_EQ(guard->time_til_next_frame(), interval);
  // 6 * 3600 half-seconds is three hours of play, each half-second adding 6 frames; ASSERT stops
  // at the first drift instead of reporting thousands of failures.
  for (int half_second = 1; half_second <= 6 * 3600; ++half_second) {
    guard->advance(500);
    ASSERT_EQ(frames(), after_pause + half_second * 6) << half_second / 2.0 << " s after the pause";
    ASSERT_EQ(guard->time_til_next_frame(), interval) << half_second / 2.0 << " s after the pause";
  }
}

TEST(MovieTest, APoisonedLockIsReported) {
  swf_test::cm::Movie movie(swf_test::header());
  movie.show_frame();
  auto p = swf_test::play(movie.bytes());
  // After poisoning, every lock fails with this message.
  p.player->poison_for_testing("boom");
  auto guard = p.player->lock();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().message, "boom");
  EXPECT_TRUE(p.player->is_poisoned());
}

}  // namespace
