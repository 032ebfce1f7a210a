qv_add_test(tst_logpanefeed SOURCES tst_logpanefeed.cpp LIBS app_core)
