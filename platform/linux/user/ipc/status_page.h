// This process's status, in its own page (process_pages.h), read by every
// process that sends to it, so that a sender can tell a hung receiver
// (SMTO_ABORTIFHUNG) without asking it.
#pragma once

#include "process_pages.h"

namespace w32u {

struct ThreadQueue;

// The status the notes go to from now on (null: a private stand-in, while
// the process is not listening). Called by whoever maps and unmaps it,
// before unmapping: once it returns, nothing is written to the old page.
void attachStatusPage(ProcessStatus *page);

// The queue whose retrievals are published (null: none).
void setPublishedQueue(const ThreadQueue *q);

// The receiving thread is taking messages now.
void noteActivity();

} // namespace w32u
