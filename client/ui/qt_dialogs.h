// The dialogs as Qt windows: what the exports, the log commands and qdlql call. Every
// function runs on the thread of the Qt application (the host's UI thread); the
// library makes the application object only when the host has none. A parent is
// the host's QWidget* or null.
#pragma once

#include <cstdint>
#include <string>

#include "core/qd_types.h"

class QWidget;

namespace qdui {

// Whether a Qt platform can be opened: a display (X11 or Wayland), or a platform
// named in QT_QPA_PLATFORM (offscreen, vnc, ...).
bool DisplayAvailable();
// Makes the Qt application object when the process has none (kept until exit).
// False when there is no display or when called on another thread than the
// application's.
bool EnsureQtApplication();

// The connecting dialog: modeless (the dialog is the returned widget, null on
// failure), hidden and deleted, or run modally (its result).
QWidget* ConnectingDlgShow(QWidget* parent);
void ConnectingDlgHide(QWidget** dialog);
int ConnectingDlgDoModal(QWidget* parent);

// The log viewers. RunModal answers the dialog's result (-1 when it could not run).
// A folder (Windows form, trailing backslash) replaces the folder choice's.
int LogViewRunModal(QWidget* parent, int kind, u32 folder_choice, const std::string& folder = std::string());
// A modeless viewer made, shown and answered (null on failure).
QWidget* LogViewCreateChild(QWidget* parent, int kind, u32 folder_choice, const std::string& folder = std::string());
// Destroys a viewer made here; false (nothing done) for anything else.
bool LogViewDestroyChild(QWidget* viewer);
// The host's messages to a modeless viewer (WM_LOGVIEW_RESIZE, WM_LOGVIEW_REFRESH);
// 0 for both, -1 for an unknown viewer or message.
int LogViewChildMessage(QWidget* viewer, u32 message, std::uintptr_t wparam, std::intptr_t lparam);

// Connects the log commands' viewer commands to these windows.
void InstallLogViewerHooks();

// Tests: called with each modal dialog once it is initialised and shown, before
// its loop runs (the test may grab it and end it).
using ModalHook = void (*)(QWidget* dialog);
void SetModalHookForTesting(ModalHook hook);
// Saves a grab of a widget as PNG; false when it cannot be written.
bool SaveScreenshot(QWidget* widget, const std::string& png_path);

}  // namespace qdui
