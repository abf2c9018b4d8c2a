#pragma once

#include <string>
#include <vector>

#include "services/library/attention.hpp"
#include "services/library/credit_decisions.hpp"

// The JSON forms of a library's attention lists: the counts, the tracks of one list (the song's
// members, then `duplicate_group` in the probable-duplicate list only) and the joined credits
// waiting for a decision with their fragments.
namespace tarnwick::api_json {

void to_json(std::string& out, const attention::AttentionCount& count);
void to_json(std::string& out, const attention::AttentionTrack& track);
void to_json(std::string& out, const credit_decisions::CreditFragment& fragment);
void to_json(std::string& out, const credit_decisions::CreditCandidate& candidate);

// Bare arrays of each.
void to_json(std::string& out, const std::vector<attention::AttentionCount>& counts);
void to_json(std::string& out, const std::vector<attention::AttentionTrack>& tracks);
void to_json(std::string& out, const std::vector<credit_decisions::CreditCandidate>& candidates);

} // namespace tarnwick::api_json
