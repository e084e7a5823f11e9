print 1+
