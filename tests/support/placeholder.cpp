namespace vup { int testSupportPlaceholder = 0; }
