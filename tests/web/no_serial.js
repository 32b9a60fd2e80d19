// TEST ONLY: takes Web Serial away, as in a browser without it.
delete Navigator.prototype.serial;
