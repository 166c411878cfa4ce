// The team's block: a claim word (the task's generation, its number of
// chunks and the next chunk to hand out), the task, and the chunks done. A
// member claims a chunk by compare-and-swap on the claim word, which names
// its own generation and chunk count, so a member still looking at a task
// whose chunks are all handed out can never take one of the next task;
// member 0 publishes a task only once every chunk of the last is done.
#include "frame/team.h"

#include <algorithm>

#if !defined(__EMSCRIPTEN__)
#include <chrono>
#include <thread>
#endif

namespace mqx {

namespace {

enum Word { CLAIM, DONE, RUN, CONTEXT, RESULT, PROGRESS = MQX_TEAM_PROGRESS };
static_assert(RESULT < PROGRESS && PROGRESS < MQX_TEAM_WORDS, "the progress word is its own");

// The claim word: generation (23 bits), chunks (20), next chunk (20).
constexpr int32_t CHUNK_BITS = 20;
constexpr int64_t CHUNK_MASK = (int64_t{1} << CHUNK_BITS) - 1;
constexpr int64_t FINISHED = (int64_t{1} << 23) - 1;

int64_t Generation(int64_t claim) { return claim >> (2 * CHUNK_BITS); }
int64_t Chunks(int64_t claim) { return (claim >> CHUNK_BITS) & CHUNK_MASK; }
int64_t Next(int64_t claim) { return claim & CHUNK_MASK; }

int64_t Load(const Team& team, Word w) { return __atomic_load_n(&team.words[w], __ATOMIC_ACQUIRE); }
void Store(const Team& team, Word w, int64_t v) {
  __atomic_store_n(&team.words[w], v, __ATOMIC_RELEASE);
}

// A wait for the next task: spinning first, since the tasks of one call
// follow each other closely; then yielding; then, through member 0's long
// stretches of work on its own (the census, the seeds), sleeping, so that a
// waiting member leaves its core and takes no part in the kernel's flushes
// of the address space's translations when memory is unmapped.
// (A WebAssembly module has no threads, nor the imports that waiting asks
// for: there a member only ever waits for chunks it runs itself.)
void Pause(int64_t& spins) {
  ++spins;
#if !defined(__EMSCRIPTEN__)
  if (spins > 2048) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  } else if (spins > 64) {
    std::this_thread::yield();
  }
#endif
}

// Runs chunks of the generation until none of it is left to claim.
void RunChunks(const Team& team, int64_t generation, void (*run)(void* context, int32_t chunk),
               void* context) {
  for (int64_t claim = Load(team, CLAIM);;) {
    if (Generation(claim) != generation || Next(claim) >= Chunks(claim)) return;
    if (!__atomic_compare_exchange_n(&team.words[CLAIM], &claim, claim + 1, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      continue;  // claim holds the word as it is now
    }
    run(context, static_cast<int32_t>(Next(claim)));
    __atomic_fetch_add(&team.words[DONE], 1, __ATOMIC_RELEASE);
    claim = Load(team, CLAIM);
  }
}

}  // namespace

void TeamRun(const Team& team, int32_t chunks, void (*run)(void* context, int32_t chunk),
             void* context) {
  if (team.words == nullptr || team.members < 2 || chunks < 2 || chunks > CHUNK_MASK) {
    for (int32_t c = 0; c < chunks; ++c) {
      run(context, c);
      TeamProgress(team, c + 1, chunks);
    }
    return;
  }
  const int64_t generation = Generation(Load(team, CLAIM)) + 1;
  Store(team, DONE, 0);
  Store(team, RUN, reinterpret_cast<intptr_t>(run));
  Store(team, CONTEXT, reinterpret_cast<intptr_t>(context));
  Store(team, CLAIM, generation << (2 * CHUNK_BITS) | int64_t{chunks} << CHUNK_BITS);
  RunChunks(team, generation, run, context);
  for (int64_t spins = 0, done; (done = Load(team, DONE)) != chunks;) {
    TeamProgress(team, done, chunks);
    Pause(spins);
  }
  TeamProgress(team, chunks, chunks);
}

Team TeamStage(const Team& team, int64_t from, int64_t to, int64_t whole) {
  Team stage = team;
  const int64_t span = team.progressTo - team.progressFrom;
  if (whole > 0) {
    stage.progressFrom = static_cast<int32_t>(team.progressFrom + span * from / whole);
    stage.progressTo = static_cast<int32_t>(team.progressFrom + span * to / whole);
  }
  return stage;
}

void TeamProgress(const Team& team, int64_t part, int64_t whole) {
  if (team.words == nullptr || whole <= 0) return;
  const int64_t span = team.progressTo - team.progressFrom;
  const int64_t value =
      team.progressFrom + span * std::min(std::max<int64_t>(part, 0), whole) / whole;
  // Only member 0 stores it: its own last value is the one to compare with.
  if (value > __atomic_load_n(&team.words[PROGRESS], __ATOMIC_RELAXED)) {
    __atomic_store_n(&team.words[PROGRESS], value, __ATOMIC_RELEASE);
  }
}

void TeamFinish(const Team& team, int32_t result) {
  if (team.words == nullptr) return;
  __atomic_store_n(&team.words[PROGRESS], int64_t{MQX_PROGRESS_WHOLE}, __ATOMIC_RELEASE);
  Store(team, RESULT, result);
  Store(team, CLAIM, FINISHED << (2 * CHUNK_BITS));
}

int32_t TeamServe(const Team& team) {
  int64_t seen = 0;
  for (int64_t spins = 0;;) {
    const int64_t generation = Generation(Load(team, CLAIM));
    if (generation == FINISHED) return static_cast<int32_t>(Load(team, RESULT));
    if (generation == seen) {
      Pause(spins);
      continue;
    }
    // The task is read after the claim word: at worst a newer task's, while
    // every chunk of this generation is handed out already.
    auto run = reinterpret_cast<void (*)(void*, int32_t)>(static_cast<intptr_t>(Load(team, RUN)));
    void* context = reinterpret_cast<void*>(static_cast<intptr_t>(Load(team, CONTEXT)));
    RunChunks(team, generation, run, context);
    seen = generation;
    spins = 0;
  }
}

}  // namespace mqx
