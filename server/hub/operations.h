#pragma once
// Every operation arm the dispatcher knows, one header per topic. An
// operation without an arm here is answered "can't do that yet".
#include "server/hub/ops_session.h"
#include "server/hub/voice_ops.h"
#include "server/hub/ops_messages.h"
#include "server/hub/ops_channels.h"
#include "server/hub/ops_bugs.h"
#include "server/hub/ops_members.h"
#include "server/hub/ops_relations.h"
#include "server/hub/ops_emoji.h"
#include "server/hub/ops_roles.h"
