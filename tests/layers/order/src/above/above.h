// The higher layer of the order test.
