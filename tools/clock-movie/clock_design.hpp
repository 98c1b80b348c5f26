#pragma once
// The embedded clock's geometry and colours, in stage pixels. The movie is written from these,
// and tests that read its frames back look for the hands where these put them.

#include <cstdint>

namespace clock_movie::design {

inline constexpr int kStageWidth = 550;
inline constexpr int kStageHeight = 400;
inline constexpr double kFrameRate = 50;
inline constexpr int kCentreX = 275;
inline constexpr int kCentreY = 200;

inline constexpr int kBezelRadius = 192;
inline constexpr int kRimRadius = 181;
inline constexpr int kFaceRadius = 173;

// Hands point up (12 o'clock) at rotation 0; lengths from the pivot to the tip, tails behind it.
inline constexpr int kHourLength = 95;
inline constexpr int kHourTail = 18;
inline constexpr int kHourWidth = 12;
inline constexpr int kMinuteLength = 146;
inline constexpr int kMinuteTail = 20;
inline constexpr int kMinuteWidth = 9;
inline constexpr int kSecondLength = 160;
inline constexpr int kSecondTail = 34;
inline constexpr int kSecondWidth = 3;
inline constexpr int kCapRadius = 9;

// Marks: hour marks from kHourMarkInner to kMarkOuter, minute marks from kMinuteMarkInner.
inline constexpr int kMarkOuter = 164;
inline constexpr int kHourMarkInner = 140;
inline constexpr int kMinuteMarkInner = 155;

struct Colour {
  uint8_t r, g, b;
};
inline constexpr Colour kFaceCentre{0x26, 0x3a, 0x52};
inline constexpr Colour kFaceEdge{0x0a, 0x12, 0x1d};
inline constexpr Colour kHands{0xee, 0xf1, 0xf4};
inline constexpr Colour kSecondHand{0xff, 0x4b, 0x2b};
inline constexpr Colour kMarks{0xdd, 0xe3, 0xea};

// The instance names that the frame script turns and hides.
inline constexpr const char* kHourHandName = "hour_hand";
inline constexpr const char* kMinuteHandName = "minute_hand";
inline constexpr const char* kSecondHandName = "second_hand";
inline constexpr const char* kGlassName = "glass";

}  // namespace clock_movie::design
