#pragma once

#include <string>
#include <vector>

#include "interface/InstallPageModel.h"
#include "toolkit/Clock.h"
#include "toolkit/Frame.h"
#include "toolkit/Text.h"

namespace kvinstaller {

// The full-window page shown while an install changes the user's folders, and kept up afterwards
// with the outcome: a turning sphere of particles over "Installing...", which on success spins down
// to nothing under "Success!" and the message, and on failure reddens, bursts and fades under the
// error text. Times come from visage::Clock. Called on the interface thread only.
//
//   state      entered by   shows                           asks for frames
//   Running    begin()      sphere, status "Installing..."  always
//   Succeeded  succeed()    shrinking sphere, then texts    until 1.2 s after succeed()
//   Failed     fail()       red burst, then the error text  until 1.4 s after fail()
class InstallPage : public visage::Frame {
 public:
  using Particle = kvinstaller::Particle;
  using Dot = kvinstaller::Dot;
  using State = InstallPageState;

  // Builds the particles; state Running, not yet begun. The owner adds the page hidden.
  InstallPage();

  // Enters Running, starts the shown clock and shows the page. The message and the end clock stay.
  void begin();
  // Enters Succeeded and starts the end clock; `message` is UTF-8.
  void succeed(const std::string& message);
  // Enters Failed and starts the end clock; `error` is UTF-8 and shown centred.
  void fail(const std::string& error);

  // Seconds since the last begin().
  double shownSeconds() const;
  // Seconds since the last succeed() or fail().
  float endedSeconds() const;

  // The text under the animation as given: "Installing..." while running, the error after a
  // failure.
  const std::string& statusText() const { return statusSource; }
  // The success message as given.
  const std::string& messageText() const { return messageSource; }

  void draw(visage::Canvas& canvas) override;

 private:
  friend struct InstallPageInspector;  // tests read the state through it

  void drawTexts(visage::Canvas& canvas, float unit, float textAlpha);

  std::vector<Particle> particles;
  DepthLayers layers;
  visage::Text status;
  visage::Text message;
  State state = State::Running;
  visage::Clock::TimePoint begunAt{};
  visage::Clock::TimePoint endedAt{};
  std::string statusSource;
  std::string messageSource;
};

}  // namespace kvinstaller
