BEGIN { x = "abc
}
