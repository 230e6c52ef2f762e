/*
 * Draws the install page. Each frame reads the shown and ended clocks, has computeParticleFrame
 * place the particles into the depth layers, fills the ground, splats the layers straight into the
 * pixels and then draws the state's texts. begin(), succeed() and fail() only set the state,
 * clocks and texts and ask for a redraw. draw() keeps asking for frames until the state values
 * report done. The particles are built once in the constructor, and layers is refilled on every
 * draw.
 */
#include "interface/InstallPage.h"

#include <chrono>
#include <cstdint>

#include "interface/Controls.h"
#include "toolkit/Canvas.h"
#include "toolkit/Color.h"
#include "toolkit/String.h"

namespace kvinstaller {

namespace {

constexpr float kGroundRed = 0.015f;
constexpr float kGroundGreen = 0.03f;
constexpr float kGroundBlue = 0.035f;
constexpr float kTextGrey = 0.88f;

// Whole nanoseconds first, so that both clocks divide the same count.
std::int64_t nanosecondsSince(visage::Clock::TimePoint then) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(visage::Clock::now() - then).count();
}

}  // namespace

InstallPage::InstallPage()
    : particles(makeParticles()),
      status({}, {}, visage::Font::kTop, true),
      message({}, {}, visage::Font::kTop, true) {}

void InstallPage::begin() {
  state = State::Running;
  begunAt = visage::Clock::now();
  // The UTF-8 is kept beside the converted text so that statusText() can return it as given.
  statusSource = "Installing...";
  status.setText(visage::String::convertUtf8ToUtf32(statusSource));
  // A previous fail() may have centred the status, so the justification is reset here.
  status.setJustification(visage::Font::kTop);
  setVisible(true);
  redraw();
}

void InstallPage::succeed(const std::string& text) {
  state = State::Succeeded;
  // Restarted on each outcome, so endedSeconds always counts from the latest succeed() or fail().
  endedAt = visage::Clock::now();
  messageSource = text;
  message.setText(visage::String::convertUtf8ToUtf32(messageSource));
  redraw();
}

void InstallPage::fail(const std::string& error) {
  state = State::Failed;
  endedAt = visage::Clock::now();
  statusSource = error;
  status.setText(visage::String::convertUtf8ToUtf32(statusSource));
  status.setJustification(visage::Font::kCenter);
  redraw();
}

// Divided in double so the seconds keep their precision however long the page has shown;
// endedSeconds covers only the short spans after an outcome.
double InstallPage::shownSeconds() const {
  return static_cast<double>(nanosecondsSince(begunAt)) / 1e9;
}

float InstallPage::endedSeconds() const {
  return static_cast<float>(nanosecondsSince(endedAt)) / 1e9f;
}

void InstallPage::draw(visage::Canvas& canvas) {
  const float w = width();
  // While running, no end clock applies, so the state values get 0.
  const float ended = state == State::Running ? 0.0f : endedSeconds();
  const ParticleFrame frame = computeParticleFrame(particles, shownSeconds(), state, ended, w, layers);
  const float u = frame.unit;

  // The ground fades in with the page: fadeIn is 4 × seconds for the first 0.25 s (0.4 at 0.1 s),
  // then 1.
  canvas.setColor(visage::Color(frame.fadeIn, kGroundRed, kGroundGreen, kGroundBlue));
  canvas.fill(0.0f, 0.0f, w, height());
  // Once the ground is solid the window under the page cannot be seen, so its animations may rest.
  setOpaque(frame.fadeIn >= 1.0f);

  // The splatter adds the dots into the pixels itself, so the canvas keeps its normal blending;
  // the pixel access has to end before the texts are drawn.
  if (frame.values.alpha > 0.0f) {
    const visage::PixelTarget target = canvas.beginPixels();
    splatParticleLayers(target, layers, frame);
    canvas.endPixels();
  }

  if (frame.values.textAlpha > 0.0f)
    drawTexts(canvas, u, frame.values.textAlpha);

  // Frames keep coming until the state values report done: never while running, after 1.2 s of
  // success or 1.4 s of failure.
  if (!frame.values.done)
    redraw();
}

void InstallPage::drawTexts(visage::Canvas& canvas, float u, float textAlpha) {
  const float scale = dpiScale();
  const float w = width();
  // The sphere's own centre, 44 units down with u a hundredth of the width, so the outcome texts
  // sit where the sphere was.
  const float centreY = 44.0f * u;
  canvas.setColor(visage::Color(textAlpha, kTextGrey, kTextGrey, kTextGrey));
  switch (state) {
    case State::Running:
      status.setFont(uiFont(3.4f * u, scale));
      canvas.text(status, 6.0f * u, 68.0f * u, 88.0f * u, 20.0f * u);
      break;
    case State::Succeeded: {
      const visage::Text title(U"Success!", uiFont(7.5f * u, scale), visage::Font::kCenter, false);
      canvas.text(title, 0.0f, centreY - 7.5f * u, w, 15.0f * u);
      message.setFont(uiFont(3.4f * u, scale));
      canvas.text(message, 8.0f * u, centreY + 4.125f * u, 84.0f * u, 12.0f * u);
      break;
    }
    case State::Failed:
      status.setFont(uiFont(4.2f * u, scale));
      // A 30-unit box starting 15 units above the centre, so the error is centred vertically on
      // it.
      canvas.text(status, 8.0f * u, centreY - 15.0f * u, 84.0f * u, 30.0f * u);
      break;
  }
}

}  // namespace kvinstaller
