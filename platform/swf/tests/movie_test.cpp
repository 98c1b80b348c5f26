#include <gtest/gtest.h>

#include "platform/swf/player.hpp"
#include "swf_bytes.hpp"

namespace {

using platform::swf::Movie;
using namespace swf_test;

TEST(MovieTest, ReadsTheHeaderOfPlainAndCompressedFiles) {
  for (bool compressed : {false, true}) {
    auto movie = Movie::from_bytes(swf_test::movie({}, 550, 400, 50, 7, compressed), "file:///a.swf", std::nullopt);
    ASSERT_TRUE(movie) << movie.error().message;
    EXPECT_EQ(movie->stage(), (platform::swf::Rectangle{0, 11000, 0, 8000}));
    EXPECT_EQ(movie->frame_rate_8_8(), 50 * 256);
    EXPECT_EQ(movie->frame_rate(), 50.0);
    EXPECT_EQ(movie->version(), 7);
    EXPECT_EQ(movie->frame_count(), 1);
    EXPECT_EQ(movie->url(), "file:///a.swf");
    EXPECT_FALSE(movie->loader_url());
  }
}

}  // namespace
