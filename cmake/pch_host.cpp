// Makes the precompiled header the test programs share; it holds no tests.
