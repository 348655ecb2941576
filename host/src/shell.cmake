# the host shell: options, JSON helpers, start-up and the zantrel-host executable
