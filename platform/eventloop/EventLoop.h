#pragma once
// Chooses a window program's event loop. Called by each program before it
// makes its application object, once its platform is chosen.
//
// On the offscreen platform (a program without a display) the epoll
// dispatcher serves the loop. With a display, the platform (xcb, wayland)
// reads its events inside a dispatcher of its own, which is then kept.
// ZEK1_EVENT_LOOP=glib keeps Qt's own loop everywhere, to compare the two.
void InstallEventDispatcher();
