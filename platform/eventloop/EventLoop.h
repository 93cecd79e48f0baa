#pragma once
// Chooses the program's event loop. Called by each program before it makes
// its application object.
//
// A program without a display runs on the offscreen platform, served by the
// epoll dispatcher. With a display, the platform (xcb, wayland) reads its
// events inside a dispatcher of its own, which is then kept. ZEK1_EVENT_LOOP=glib
// keeps Qt's own loop everywhere, to compare the two.
void InstallEventDispatcher();
