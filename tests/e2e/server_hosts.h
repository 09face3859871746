// The earlier names of the host driver's fixture, for tests written against them.
#pragma once

#include "tests/e2e/host_driver.h"

namespace e2etest {

using ServerWithHosts = HostSystem;

}  // namespace e2etest
