// The review's address rules: which addresses a review may open (https, or
// plain http on this computer), an address without its query and fragment,
// and which hosts' failed requests the review reports.
//
// Uses: the review start and the navigate command (`web_url`, the one rule
// both apply), the event forwarding (`bare`, `watched_host`).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace iterate {

// Nothing when a review may open `address`; otherwise the error text.
std::expected<void, std::string> web_url(std::string_view address);

// The text before the first "?" or "#".
std::string bare(std::string_view address);

// True for a host that contains "tarnwick", is Shopify's domain or under it,
// or is under the shops' domain.
bool watched_host(std::string_view address);

}  // namespace iterate
