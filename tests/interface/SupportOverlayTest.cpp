// The support overlay in a window without a display: placement at the default width, the exact
// texts by comparison with reference controls, clicks through the window's hit test, and the
// layout following the width and the display scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "interface/SupportOverlay.h"
#include "support/OverlayTestSupport.h"
#include "support/WindowTestSupport.h"

namespace {

using kvinstaller::IconButton;
using kvinstaller::Label;
using kvinstaller::SupportOverlay;
using kvinstaller::SupportOverlayInspector;
using kvinstaller::TextBlock;
using kvtest::Bounds;
using kvtest::expectBounds;
using kvtest::OverlayHost;
using kvtest::textBlockHeight;

// The trailing space is part of the expected text; the reference blocks draw it as given.
const std::string kChatText =
    "The Kelvane Discord is a vibrant community of musicians and producers, and this is the fastest way to "
    "get answers to simple questions. Just join and drop in the appropriate channel. ";
const std::string kEmailText =
    "If you have more complicated questions, or matters that need to remain private, concerning account "
    "information, etc., feel free to email us.";
// Two line feeds and one more before "Feel" give four lines when nothing wraps, which
// TheAboutTextHasFourLines checks.
const std::string kAboutText =
    "About Kelvane Plugin Keeper\n\nThe Kelvane Plugin Keeper v2.0.0 cross-platform installater. \nFeel free "
    "to drop us a line if you have any suggestions or questions concerning its use.";

// The expected bounds are in pixels at u = 6: buttons at 14 u and 32 u, texts from 25 u, about
// text at 52 u and notice at 85 u, all 4 u in from the left.
TEST(SupportOverlay, PlacesItsControlsAtTheDefaultWidth) {
  SupportOverlay overlay("2.0.0");
  OverlayHost host(overlay, 600);
  SupportOverlayInspector inspect{overlay};

  struct Row {
    const char* name;
    const visage::Frame& frame;
    Bounds expected;
  };
  // Text sizes 2.6u = 15.6 at u = 6; the button faces (24, 84, 108, 30) and (24, 192, 108, 30)
  // grow by their 3-unit inset.
  const Row rows[] = {
      {"discordButton", inspect.discordButton(), {21, 81, 114, 36}},
      {"emailButton", inspect.emailButton(), {21, 189, 114, 36}},
      {"chatText", inspect.chatText(), {150, 84, 426, textBlockHeight(kChatText, 15.6f, 426, 1)}},
      {"emailText", inspect.emailText(), {150, 192, 426, textBlockHeight(kEmailText, 15.6f, 426, 1)}},
      {"aboutText", inspect.aboutText(), {24, 312, 552, textBlockHeight(kAboutText, 15.6f, 552, 1)}},
      {"noticeLabel", inspect.noticeLabel(), {24, 510, 552, 24}},
  };
  // A control that is placed right but hidden would pass the bounds check, hence the visibility
  // check.
  for (const Row& row : rows) {
    expectBounds(row.frame, row.expected, row.name);
    EXPECT_TRUE(row.frame.isVisible()) << row.name;
  }
  // The chat text wraps, so its height is not a one-line placeholder.
  EXPECT_GT(inspect.chatText().height(), 2 * textBlockHeight(kChatText, 15.6f, 100000, 1));

  // The six controls follow the close button in their order.
  const std::vector<visage::Frame*>& children = overlay.children();
  const visage::Frame* order[] = {&inspect.discordButton(), &inspect.emailButton(), &inspect.chatText(),
                                  &inspect.emailText(),     &inspect.aboutText(),   &inspect.noticeLabel()};
  // Seven children: the close button, then the six controls in the order listed.
  ASSERT_EQ(children.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(children[i + 1], order[i]) << "child " << i + 1;
}

TEST(SupportOverlay, DrawsTheExactTextsAndButtons) {
  SupportOverlay overlay("2.0.0");
  OverlayHost host(overlay, 600);
  SupportOverlayInspector inspect{overlay};

  struct BlockCase {
    const char* name;
    const TextBlock& shown;
    const std::string& text;
  };
  const BlockCase blocks[] = {
      {"chatText", inspect.chatText(), kChatText},
      {"emailText", inspect.emailText(), kEmailText},
      {"aboutText", inspect.aboutText(), kAboutText},
  };
  // Each reference block sits on the shown block's bounds at 15.6, so only the text or its drawing
  // can differ.
  for (const BlockCase& block : blocks) {
    TextBlock reference;
    reference.setText(block.text);
    reference.setFontSize(15.6f);
    reference.setBounds(block.shown.x(), block.shown.y(), block.shown.width(), block.shown.height());
    std::string difference;
    EXPECT_TRUE(kvtest::drawsLike(host, block.shown, reference, difference)) << block.name << ": " << difference;
  }

  struct ButtonCase {
    const char* name;
    const IconButton& shown;
    IconButton::Icon icon;
    const char* label;
    float faceY;
  };
  const ButtonCase buttons[] = {
      {"discordButton", inspect.discordButton(), IconButton::Icon::Discord, "Discord", 84},
      {"emailButton", inspect.emailButton(), IconButton::Icon::Email, "E-mail", 192},
  };
  for (const ButtonCase& button : buttons) {
    IconButton reference(button.icon, button.label);
    reference.setFontSize(13.2f);
    reference.setRounding(7.2f);
    // A face of 108 × 30 with a 3-unit inset gives the 114 × 36 bounds checked above.
    reference.setFaceBounds(24, button.faceY, 108, 30, 3);
    std::string difference;
    EXPECT_TRUE(kvtest::drawsLike(host, button.shown, reference, difference)) << button.name << ": " << difference;
  }

  // The comparison is not blind: the typo is part of the text.
  TextBlock corrected;
  std::string mended = kAboutText;
  // The reference differs from the shown text in this one word, so a match would mean drawsLike
  // cannot tell texts apart.
  mended.replace(mended.find("installater"), 11, "installer");
  corrected.setText(mended);
  corrected.setFontSize(15.6f);
  const TextBlock& about = inspect.aboutText();
  corrected.setBounds(about.x(), about.y(), about.width(), about.height());
  std::string difference;
  EXPECT_FALSE(kvtest::drawsLike(host, about, corrected, difference));
}

// At a width of 100000 only the line feeds break the text, so its height is four heights of a
// one-line text at the same size.
TEST(SupportOverlay, TheAboutTextHasFourLines) {
  SupportOverlay overlay("2.0.0");
  OverlayHost host(overlay, 600);
  // So wide that only the line feeds break it: heading, empty line, sentence, invitation.
  EXPECT_FLOAT_EQ(SupportOverlayInspector{overlay}.aboutText().heightForWidth(100000, 1),
                  4 * textBlockHeight("About", 15.6f, 100000, 1));
}

TEST(SupportOverlay, TheNoticeIsOneGreyLineInsideItsBox) {
  SupportOverlay overlay("2.0.0");
  OverlayHost host(overlay, 600);
  const Label& notice = SupportOverlayInspector{overlay}.noticeLabel();
  const kvtest::WindowPicture picture(host);
  // nativeBounds is in device pixels, the same space as the picture's pixels.
  const visage::IntRect area = notice.nativeBounds();
  int inked = 0;
  int lastInkedColumn = -1;
  for (int y = area.y0; y < area.y1; ++y) {
    for (int x = area.x0; x < area.x1; ++x) {
      const std::uint32_t pixel = picture.pixel(x, y);
      // Pixels of the background colour are skipped, so only drawn text is counted.
      if (pixel == 0xFF111111u)
        continue;
      ++inked;
      lastInkedColumn = std::max(lastInkedColumn, x);
      // Grey text over the dark background: no channel brighter than the grey itself.
      for (int shift : {0, 8, 16})
        EXPECT_LE((pixel >> shift) & 0xFFu, 0x8Cu) << std::hex << pixel;
    }
  }
  EXPECT_GT(inked, 100) << "the notice is empty";
  // The last inked column ends at least 12 pixels before the box's right edge, so the line is not
  // cut off at the border.
  EXPECT_LT(lastInkedColumn, area.x1 - 12) << "the notice runs to the end of its box";
}

TEST(SupportOverlay, ButtonsRunTheirCallbacksAndTextsTakeNoClicks) {
  SupportOverlay overlay("2.0.0");
  OverlayHost host(overlay, 600);
  SupportOverlayInspector inspect{overlay};

  // Unset callbacks: the buttons do nothing.
  kvtest::clickFrame(host, inspect.discordButton());
  kvtest::clickFrame(host, inspect.emailButton());

  int discord = 0;
  int email = 0;
  overlay.onDiscord = [&] { ++discord; };
  overlay.onEmail = [&] { ++email; };
  struct Case {
    const char* name;
    float x, y;
    int discord, email;
  };
  // (22, 82) lies inside the button's grown bounds (21..135, 81..117) but outside its face
  // (24..132, 84..114), so the whole grown area takes the click. The texts and the background must
  // run no callback.
  const Case cases[] = {
      {"chat button", 78, 99, 1, 0},
      {"e-mail button", 78, 207, 0, 1},
      {"inset margin of the chat button", 22, 82, 1, 0},
      {"chat text", 300, 90, 0, 0},
      {"e-mail text", 300, 198, 0, 0},
      {"about text", 100, 320, 0, 0},
      {"notice", 100, 520, 0, 0},
      {"background", 300, 450, 0, 0},
  };
  for (const Case& step : cases) {
    // The counters are reset before every click, so each case counts only its own callbacks.
    discord = 0;
    email = 0;
    kvtest::clickAt(host, step.x, step.y);
    EXPECT_EQ(discord, step.discord) << step.name;
    EXPECT_EQ(email, step.email) << step.name;
  }
}

TEST(SupportOverlay, LayoutFollowsTheWidthAndTheDisplayScale) {
  struct Case {
    float width;
    float scale;
  };
  // At 600 and scale 2, u stays 6: the bounds do not move, and only the text heights, measured at
  // that scale, may change.
  for (const Case size : {Case{800, 1}, Case{400, 1}, Case{600, 2}}) {
    SupportOverlay overlay("2.0.0");
    OverlayHost host(overlay, size.width, size.scale);
    SupportOverlayInspector inspect{overlay};
    const float u = size.width / 100;
    const std::string name = std::to_string(size.width) + " at scale " + std::to_string(size.scale);

    // The e-mail face at (4, 32, 18, 5) u grown by 0.5 u each side gives these bounds: 21, 189,
    // 114, 36 at u = 6.
    expectBounds(inspect.emailButton(), {3.5f * u, 31.5f * u, 19 * u, 6 * u}, name + ": emailButton");
    expectBounds(inspect.noticeLabel(), {4 * u, 85 * u, 92 * u, 4 * u}, name + ": noticeLabel");
    expectBounds(inspect.chatText(), {25 * u, 14 * u, 71 * u, textBlockHeight(kChatText, 2.6f * u, 71 * u, size.scale)},
                 name + ": chatText");
    expectBounds(inspect.aboutText(),
                 {4 * u, 52 * u, 92 * u, textBlockHeight(kAboutText, 2.6f * u, 92 * u, size.scale)},
                 name + ": aboutText");
  }
}

}  // namespace
