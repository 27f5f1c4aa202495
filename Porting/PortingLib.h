#pragma once

namespace bm_transfers
{

// Starts the platform library: a fresh library instance with an empty reachability registry, and
// the environment that proxy discovery needs, written before any thread of the library runs.
// Always answers true.
bool porting_init();
// Ends the platform library; the instance and its registry are gone afterwards.
void porting_uninit();

} // namespace bm_transfers
