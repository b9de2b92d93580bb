#pragma once
// Root writes into read-only folders; a test that needs permissions to hold gives that power
// up for a while (on the calling thread).

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class WithoutFileOverride {
  public:
    WithoutFileOverride() {
        mHeader.version = _LINUX_CAPABILITY_VERSION_3;
        syscall(SYS_capget, &mHeader, mSaved);
        __user_cap_data_struct reduced[2] = {mSaved[0], mSaved[1]};
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &mHeader, reduced);
    }
    ~WithoutFileOverride() { syscall(SYS_capset, &mHeader, mSaved); }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

  private:
    __user_cap_header_struct mHeader{};
    __user_cap_data_struct mSaved[2]{};
};
