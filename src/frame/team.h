// A team of the host's threads that one palette call shares its loops with:
// the library starts none. Every member calls the export at once with the
// same zeroed block of words; member 0 runs the call and hands out the
// chunks of each parallel loop, the others run chunks until it finishes. A
// chunk writes only what is its own, so the result is that of one thread.
#ifndef MQX_FRAME_TEAM_H
#define MQX_FRAME_TEAM_H

#include <cstdint>

#include "mqxReduce.h"

namespace mqx {

// The shared block: MQX_TEAM_WORDS int64_t words, all 0 before any member
// starts (a block serves one call).
struct Team {
  int64_t* words;   // null: no team, every loop runs on the calling thread
  int32_t members;  // at least 1
  // The span of the progress word (MQX_TEAM_PROGRESS) that the current
  // stage of member 0 fills, in parts of MQX_PROGRESS_WHOLE: none unless the
  // call gives its stages spans.
  int32_t progressFrom = 0;
  int32_t progressTo = 0;
};

// The team for a stage that fills parts [from, to) of whole of the span of
// team's stage.
Team TeamStage(const Team& team, int64_t from, int64_t to, int64_t whole);
// Member 0: the current stage has done part of whole; the word is raised to
// match, never lowered.
void TeamProgress(const Team& team, int64_t part, int64_t whole);

// Member 0: runs run(context, c) for every chunk c in [0, chunks), on this
// thread and on whichever members are waiting, and returns once all are done;
// the chunks done fill the span of team's stage in the progress word.
void TeamRun(const Team& team, int32_t chunks, void (*run)(void* context, int32_t chunk),
             void* context);
// Member 0: the call is over with this result; the others return it.
void TeamFinish(const Team& team, int32_t result);
// Every other member: runs chunks as they come until member 0 finishes, and
// returns its result.
int32_t TeamServe(const Team& team);

}  // namespace mqx

#endif
