// Native file and message dialogs, modal to the window and answered when the
// user responds; the main loop keeps running meanwhile.
#pragma once

#include "plugin.hpp"

namespace velkaro::host {

// plugin:dialog|open, save and message; its page script makes window.alert a
// message box and window.confirm a Promise<boolean> question.
Plugin dialog_plugin();

}  // namespace velkaro::host
