// The phone screen the chooser fills: 176 x 220 device pixels unless KIVANO_SCREEN says "WxH".
#pragma once

struct ScreenSize {
  int width = 176;
  int height = 220;
};

// The size a KIVANO_SCREEN value names ("240x320"), or the default for nullptr, an empty value
// or one that is not two whole numbers between 64 and 4096 joined by 'x'.
ScreenSize ParseScreenSize(const char* value);
ScreenSize ScreenFromEnvironment();
