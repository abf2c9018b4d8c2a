#pragma once

#include <string>
#include <vector>

#include "services/library/attention.hpp"
#include "services/library/credit_decisions.hpp"

// The JSON forms of a library's attention lists: the counts, the tracks of one list (the song's
// members, then `duplicate_group` in the probable-duplicate list only) and the joined credits
// waiting for a decision with their fragments.
namespace tarnwick::api::attention {

void to_json(std::string& out, const services::library::AttentionCount& count);
void to_json(std::string& out, const services::library::AttentionTrack& track);
void to_json(std::string& out, const services::library::CreditFragment& fragment);
void to_json(std::string& out, const services::library::CreditCandidate& candidate);

// Bare arrays of each.
void to_json(std::string& out, const std::vector<services::library::AttentionCount>& counts);
void to_json(std::string& out, const std::vector<services::library::AttentionTrack>& tracks);
void to_json(std::string& out, const std::vector<services::library::CreditCandidate>& candidates);

} // namespace tarnwick::api::attention
