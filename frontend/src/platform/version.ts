// The application version as the front-end reports it; the same number as the
// project version the back-end is built with.
import { version } from "../../package.json";

export const APP_VERSION: string = version;
