// Runs before each browser test file: its tests and polls get the suite's deadlines.
import { installTestDeadlines } from "./test-deadlines";

installTestDeadlines("browser");
