// The send task of a message with files. The uploads over file streams are
// not built yet: such a message fails on its first file and is not sent.
#include "engine/send_message_task.h"

namespace tovra::lib {

void send_message_task(std::shared_ptr<EngineShared> shared, SessionHandle session, SendJob job) {
  (void)session;
  if (job.attachments.empty()) return;
  update_pending(*shared, job, std::nullopt,
                 "Couldn't upload " + job.attachments.front().name + ": uploads are not available yet");
}

}  // namespace tovra::lib
