/*
 * Works out busy() afresh from the job and deletion cell.
 */
#include "app/create_wizard.h"

namespace tovra::app {

bool CreateWizard::busy() const { return (job && !job->snapshot().result) || delete_ != nullptr; }

}  // namespace tovra::app
