// The tags of ActionScript 3 movies are kept for the ActionScript 3 machine: FileAttributes' flag,
// the DoABC bodies with their frame, and the SymbolClass links.
#include <gtest/gtest.h>

#include "platform/swf/movie_data.hpp"
#include "tools/clock-movie/abc_assembler.hpp"
#include "tools/clock-movie/swf_writer.hpp"

namespace {

using namespace platform::swf::detail;

TEST(AbcTags, AreKeptInTheMovieData) {
  clock_movie::Movie movie({.version = 10, .compressed = false});
  clock_movie::abc::file_attributes(movie);
  const std::vector<uint8_t> abc = {16, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  clock_movie::abc::do_abc(movie, abc, "frame1");
  clock_movie::abc::symbol_class(movie, {{0, "Main"}, {3, "clock.Hand"}});
  movie.show_frame();
  movie.raw_tag(72, abc);  // the older DoABC, without flags and name
  movie.show_frame();
  auto data = load_movie(movie.bytes());
  ASSERT_TRUE(data) << data.error().message;
  const MovieData& m = **data;
  EXPECT_TRUE(m.actionscript3);
  ASSERT_EQ(m.abc_blocks.size(), 2u);
  EXPECT_TRUE(m.abc_blocks[0].with_header);
  EXPECT_EQ(m.abc_blocks[0].frame, 0);
  EXPECT_EQ(m.abc_blocks[0].tag_body.size(), 4 + 7 + abc.size());
  EXPECT_FALSE(m.abc_blocks[1].with_header);
  EXPECT_EQ(m.abc_blocks[1].frame, 1);
  EXPECT_EQ(m.abc_blocks[1].tag_body, abc);
  ASSERT_EQ(m.symbol_classes.size(), 2u);
  EXPECT_EQ(m.symbol_classes[1].character, 3);
  EXPECT_EQ(m.symbol_classes[1].class_name, "clock.Hand");
}

TEST(AbcTags, ADamagedSymbolListKeepsWhatCameBeforeTheDamage) {
  clock_movie::Movie movie({.version = 10, .compressed = false});
  clock_movie::abc::file_attributes(movie, false);
  const uint8_t links[] = {2, 0, 1, 0, 'A', 0, 2, 0, 'B'};  // the second name has no end
  movie.raw_tag(76, links);
  movie.show_frame();
  auto data = load_movie(movie.bytes());
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_FALSE((*data)->actionscript3);
  ASSERT_EQ((*data)->symbol_classes.size(), 1u);
  EXPECT_EQ((*data)->symbol_classes[0].class_name, "A");
}

}  // namespace
