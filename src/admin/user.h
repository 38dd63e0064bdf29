// tidewren-admin user: the accounts of a configured service, through its account services.
#pragma once

#include <string_view>
#include <vector>

namespace tidewren::admin {

// Runs `user` with its arguments (after the word "user"); gives the exit status.
int User(const std::vector<std::string_view>& args);

}  // namespace tidewren::admin
