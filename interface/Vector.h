#pragma once

// Plain float vectors for the interface's effects (the header background, the install page).
namespace kvinstaller {

struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;
};

struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

}  // namespace kvinstaller
