// The lower layer of the order test.
