#pragma once
// The create-a-server wizard's five pages, drawn by the wizard window's page
// dispatcher (create_window.h) inside its scroll area, each with what it
// needs of the wizard state, the close flag, the data folder and the
// frame's commands.
//
// Thread: the GUI thread.
#include "app/create/create_choice.h"
#include "app/create/create_cloud.h"
#include "app/create/create_form.h"
#include "app/create/create_manual.h"
#include "app/create/create_progress.h"
