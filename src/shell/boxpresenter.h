#pragma once
// The message-box presenter of the running program: a real QMessageBox with
// the buttons and default answer the caller asked for.
namespace qv::ui {
void installMessageBoxPresenter();
}
