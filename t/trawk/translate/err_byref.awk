function f(a, b) { b[1] = a }
{ f(x, y); f(x, y+1) }
