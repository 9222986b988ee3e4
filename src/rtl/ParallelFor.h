// Work split over a few threads by index, for jobs that each stand alone.
#pragma once

#include <cstddef>
#include <functional>

namespace rtl {

// Runs job(i) for every i below count on up to threads threads (the caller's
// among them), every job even when one fails; then raises what the lowest
// failing i raised, so the error is the one a loop in order would meet first.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& job);

}  // namespace rtl
