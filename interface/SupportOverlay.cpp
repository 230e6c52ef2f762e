/*
 * Builds the Support overlay: two icon buttons that only forward their clicks to the owner's
 * onDiscord and onEmail callbacks, three wrapped text blocks beside and below them, and a grey
 * one-line notice. The about text is put together once, from the version given to the constructor.
 * layout places everything in units of one hundredth of the overlay's width, and takes each text
 * block's height from its text wrapped at its width, so the font sizes are set before any height
 * is asked for.
 */
#include "interface/SupportOverlay.h"

namespace kvinstaller {
namespace {

constexpr const char* kChatText =
    "The Kelvane Discord is a vibrant community of musicians and producers, and this is the fastest "
    "way to get answers to simple questions. Just join and drop in the appropriate channel. ";
constexpr const char* kEmailText =
    "If you have more complicated questions, or matters that need to remain private, concerning "
    "account information, etc., feel free to email us.";
constexpr const char* kAboutHead = "About Kelvane Plugin Keeper\n\nThe Kelvane Plugin Keeper v";
constexpr const char* kAboutTail =
    " cross-platform installater. \nFeel free to drop us a line if you have any suggestions or "
    "questions concerning its use.";
constexpr const char* kNotice = "Mail and links open in your own programs; the installer sends nothing itself.";

constexpr std::uint32_t kSecondaryText = 0xFF8C8C8C;

}  // namespace

SupportOverlay::SupportOverlay(const std::string& version)
    : Overlay("Support"),
      discordButton(IconButton::Icon::Discord, "Discord"),
      emailButton(IconButton::Icon::Email, "E-mail") {
  addChild(&discordButton);
  addChild(&emailButton);
  addChild(&chatText);
  addChild(&emailText);
  addChild(&aboutText);
  addChild(&noticeLabel);
  // The owner may replace the callbacks at any time, so they are looked up at the click.
  discordButton.onClick = [this] {
    if (onDiscord)
      onDiscord();
  };
  emailButton.onClick = [this] {
    if (onEmail)
      onEmail();
  };
  chatText.setText(kChatText);
  emailText.setText(kEmailText);
  // The version goes between head and tail, so "1.0" reads "...Plugin Keeper v1.0
  // cross-platform...".
  aboutText.setText(kAboutHead + version + kAboutTail);
  noticeLabel.setText(kNotice);
  noticeLabel.setColor(kSecondaryText);
}

SupportOverlay::~SupportOverlay() = default;

void SupportOverlay::layout() {
  const float u = width() / 100.0f;
  const float scale = dpiScale();

  // Both buttons share one font size and rounding; only their heights on the page differ.
  for (IconButton* button : {&discordButton, &emailButton}) {
    button->setFontSize(2.2f * u);
    button->setRounding(1.2f * u);
  }
  // The buttons sit 18 units apart, each at the same y as the text block it explains.
  discordButton.setFaceBounds(4.0f * u, 14.0f * u, 18.0f * u, 5.0f * u, 0.5f * u);
  emailButton.setFaceBounds(4.0f * u, 32.0f * u, 18.0f * u, 5.0f * u, 0.5f * u);

  // Every size first: a block's height depends on its font size.
  for (TextBlock* block : {&chatText, &emailText, &aboutText})
    block->setFontSize(2.6f * u);
  // The two explaining blocks start at x 25, right of the button column (4 to 22 units), and run
  // 71 units to the 96-unit margin.
  chatText.setBounds(25.0f * u, 14.0f * u, 71.0f * u, chatText.heightForWidth(71.0f * u, scale));
  emailText.setBounds(25.0f * u, 32.0f * u, 71.0f * u, emailText.heightForWidth(71.0f * u, scale));
  // The about text takes the full 92-unit width below both rows, starting at 52 units.
  aboutText.setBounds(4.0f * u, 52.0f * u, 92.0f * u, aboutText.heightForWidth(92.0f * u, scale));

  noticeLabel.setFontSize(2.4f * u);
  // The notice is a single-line label, so it gets a fixed 4-unit height at 85 units instead of a
  // wrapped one.
  noticeLabel.setBounds(4.0f * u, 85.0f * u, 92.0f * u, 4.0f * u);
}

}  // namespace kvinstaller
