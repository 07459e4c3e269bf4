// The windows seam: the modeless status window STATUSDIALOG. Handles are
// opaque; a backend that has no windows answers null from Create.
#pragma once

struct WindowSeam {
  void *(*CreateStatusWindow)(void *parent);   // null when it cannot be made
  void *(*StatusTextControl)(void *window);    // the control with id 4321
  void (*SetText)(void *control, const char *text);
  void (*Destroy)(void *window);
};

const WindowSeam &Windows();
void UseWindows(const WindowSeam *seam);
const WindowSeam &SystemWindows();
